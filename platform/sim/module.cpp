// Simulated modules: a test registers a module's exports (or a real shared
// object behind it); anything else is loaded from disk as the named file.
#include <dlfcn.h>

#include <map>

#include "core.h"
#include "tarv/platform/module.h"
#include "tarv/sim/module.h"

namespace sim {
namespace detail {
namespace {

struct ModuleEntry {
    Exports exports;
    std::string sharedObject;
};

struct SimModule {
    const ModuleEntry* entry;
    void* dl;
};

struct Modules {
    std::u16string moduleFileName = u"C:\\Program Files\\Tarv\\BIRQSysAction.exe";
    std::map<std::u16string, ModuleEntry> modules;
    int32_t loaded = 0;
};

Modules& M() {
    static auto* modules = new Modules;  // never destroyed, as the call log
    return *modules;
}
const bool g_reset = OnReset([] { M() = Modules(); });

// Modules loaded now, across Reset as a loaded library stays: a freed one
// answers ERROR_INVALID_HANDLE.
OpenValues<SimModule>& Loaded() {
    static auto* loaded = new OpenValues<SimModule>;
    return *loaded;
}
SimModule* Live(plat::Module* module, const char* op) { return Loaded().Find(module, op); }
plat::Module* NewModule(const ModuleEntry* entry, void* dl) {
    ++M().loaded;
    return reinterpret_cast<plat::Module*>(Loaded().Add(new SimModule{entry, dl}));
}

}  // namespace
}  // namespace detail

using namespace detail;

void SetModuleFileName(const std::u16string& path) { M().moduleFileName = path; }
void RegisterModule(const std::u16string& path, Exports exports) {
    M().modules[Lower(path)] = ModuleEntry{std::move(exports), {}};
}
void RegisterModuleFile(const std::u16string& path, const std::string& sharedObject) {
    M().modules[Lower(path)] = ModuleEntry{{}, sharedObject};
}
int32_t LoadedModules() { return M().loaded; }
std::u16string SystemDirectory() { return u"C:\\Windows\\system32"; }

}  // namespace sim

namespace plat {
using namespace sim::detail;

Module* LoadLibraryExW(const char16_t* path, uint32_t flags) {
    if (auto f = Call("LoadLibraryExW", Utf8(path) + " " + std::to_string(flags))) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    auto it = M().modules.find(Lower(path));
    if (it == M().modules.end()) {
        // Not registered by the test: a real shared object on disk, loaded
        // as the named file.
        void* dl = path && *path ? dlopen(Utf8(path).c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (dl == nullptr) {
            SetLastError(kErrorModNotFound);
            return nullptr;
        }
        return NewModule(nullptr, dl);
    }
    void* dl = nullptr;
    if (!it->second.sharedObject.empty()) {
        dl = dlopen(it->second.sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl == nullptr) {
            SetLastError(kErrorModNotFound);
            return nullptr;
        }
    }
    return NewModule(&it->second, dl);
}
void* GetProcAddress(Module* module, const char* name) {
    const bool byOrdinal = reinterpret_cast<uintptr_t>(name) < 0x10000;
    Call("GetProcAddress", byOrdinal ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : name);
    SimModule* m = Live(module, "GetProcAddress");
    if (m == nullptr) return Fail(kErrorInvalidHandle), nullptr;
    if (byOrdinal) {
        // A shared object has no ordinals.
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    if (m->dl) {
        void* proc = dlsym(m->dl, name);
        if (proc == nullptr) SetLastError(kErrorProcNotFound);
        return proc;
    }
    auto e = m->entry->exports.find(name);
    if (e == m->entry->exports.end()) {
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    return e->second;
}
bool FreeLibrary(Module* module) {
    Call("FreeLibrary");
    SimModule* m = Live(module, "FreeLibrary");
    if (m == nullptr) return Fail(kErrorInvalidHandle);
    if (m->dl) dlclose(m->dl);
    Loaded().Delete(m);
    --M().loaded;
    return true;
}
bool DisableThreadLibraryCalls(Module* module) { return module != nullptr; }
uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) {
    std::u16string dir = sim::SystemDirectory();
    if (size <= dir.size()) return static_cast<uint32_t>(dir.size() + 1);
    return CopyOut(dir, buffer, size);
}
uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) {
    const std::u16string& path = M().moduleFileName;
    if (path.size() >= size) {
        CopyOut(path, buffer, size);
        SetLastError(kErrorInsufficientBuffer);
        return size;
    }
    return CopyOut(path, buffer, size);
}

}  // namespace plat
