// Simulated modules: a test registers a module's exports (or a real shared
// object behind it); anything else is loaded from disk as the named file.
#include <dlfcn.h>
#include <link.h>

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
    std::u16string path;  // as loaded
};

constexpr char16_t kKernel32[] = u"C:\\Windows\\system32\\kernel32.dll";

uint64_t SimTickCount64() { return Clock(); }

struct Modules {
    std::u16string moduleFileName = u"C:\\Program Files\\Tarv\\BIRQSysAction.exe";
    std::map<std::u16string, ModuleEntry> modules;
    int32_t loaded = 0;
};

Modules& M() {
    static auto* modules = new Modules;  // never destroyed, as the call log
    return *modules;
}

// Modules loaded now, across Reset as a loaded library stays: a freed one
// answers ERROR_INVALID_HANDLE.
OpenValues<SimModule>& Loaded() {
    static auto* loaded = new OpenValues<SimModule>;
    return *loaded;
}
SimModule* Live(plat::Module* module, const char* op) { return Loaded().Find(module, op); }
plat::Module* NewModule(const ModuleEntry* entry, void* dl, const char16_t* path) {
    ++M().loaded;
    return reinterpret_cast<plat::Module*>(Loaded().Add(new SimModule{entry, dl, path ? path : u""}));
}

// kernel32 is loaded in every process, with GetTickCount64; a test may
// register it anew (without it, as on Windows XP).
SimModule* Kernel32() {
    static SimModule* kernel32 = Loaded().Add(new SimModule{nullptr, nullptr, kKernel32});
    return kernel32;
}
void ResetModules() {
    M() = Modules();
    M().modules[Lower(kKernel32)] = ModuleEntry{{{"GetTickCount64", reinterpret_cast<void*>(&SimTickCount64)}}, {}};
    Kernel32()->entry = &M().modules[Lower(kKernel32)];
}
const bool g_reset = OnReset(ResetModules);
const bool g_init = (ResetModules(), true);

std::u16string BaseName(std::u16string_view path) {
    size_t slash = path.find_last_of(u"\\/");
    std::u16string name = Lower(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    if (name.find(u'.') == std::u16string::npos) name += u".dll";
    return name;
}

// The file a shared object was opened from.
std::string LoadedFile(void* dl) {
    link_map* map = nullptr;
    if (dl == nullptr || dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
    return map->l_name ? map->l_name : "";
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
        return NewModule(nullptr, dl, path);
    }
    void* dl = nullptr;
    if (!it->second.sharedObject.empty()) {
        dl = dlopen(it->second.sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl == nullptr) {
            SetLastError(kErrorModNotFound);
            return nullptr;
        }
    }
    return NewModule(&it->second, dl, path);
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
    if (m == Kernel32()) return true;  // never unloaded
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
uint32_t GetModuleFileNameW(Module* module, char16_t* buffer, uint32_t size) {
    if (module == nullptr) return GetModuleFileNameW(buffer, size);
    Call("GetModuleFileNameW", "module");
    SimModule* m = Live(module, "GetModuleFileNameW");
    if (m == nullptr) return Fail(kErrorInvalidHandle), 0;
    if (m->path.size() >= size) {
        CopyOut(m->path, buffer, size);
        SetLastError(kErrorInsufficientBuffer);
        return size;
    }
    return CopyOut(m->path, buffer, size);
}
Module* GetModuleHandleW(const char16_t* name) {
    Call("GetModuleHandleW", Utf8(name ? name : u""));
    if (name == nullptr) return Fail(kErrorInvalidParameter), nullptr;
    const std::u16string wanted = BaseName(name);
    if (BaseName(Kernel32()->path) == wanted) return reinterpret_cast<Module*>(Kernel32());
    for (SimModule* m : Loaded().All())
        if (BaseName(m->path) == wanted) return reinterpret_cast<Module*>(m);
    return Fail(kErrorModNotFound), nullptr;
}
Module* GetModuleHandleFromAddress(const void* address) {
    Call("GetModuleHandleExW");
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return Fail(kErrorModNotFound), nullptr;
    for (SimModule* m : Loaded().All())
        if (m->dl && LoadedFile(m->dl) == info.dli_fname) return reinterpret_cast<Module*>(m);
    return Fail(kErrorModNotFound), nullptr;
}

}  // namespace plat
