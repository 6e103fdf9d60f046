// Simulated modules: a test registers a module's exports (or a real shared
// object behind it); anything else is loaded from disk as the named file.
#include <dlfcn.h>
#include <link.h>

#include <map>
#include <set>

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

uint64_t SimTickCount64() { return Clock(); }

struct Modules {
    std::u16string moduleFileName = u"C:\\Program Files\\Tarv\\BIRQSysAction.exe";
    std::map<std::u16string, ModuleEntry> modules;
    std::map<std::u16string, std::set<std::string>> hidden;  // system exports a test took away
};

// The system DLLs every process has loaded, with what the simulated ports
// implement of them; kept across Reset, as they come with the machine.
struct SystemModule {
    std::u16string name;  // lower case, without ".dll"
    std::map<std::string, void*> exports;
};
std::map<std::u16string, SystemModule>& System() {
    static auto* system = new std::map<std::u16string, SystemModule>;
    return *system;
}
std::u16string SystemKey(std::u16string_view name) {
    std::u16string k = Lower(name);
    if (k.size() > 4 && k.compare(k.size() - 4, 4, u".dll") == 0) k.resize(k.size() - 4);
    return k;
}
SystemModule* AsSystem(plat::Module* m) {
    for (auto& [key, module] : System())
        if (reinterpret_cast<plat::Module*>(&module) == m) return &module;
    return nullptr;
}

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
plat::Module* NewModule(const ModuleEntry* entry, void* dl, const char16_t* path) {
    return reinterpret_cast<plat::Module*>(Loaded().Add(new SimModule{entry, dl, path ? path : u""}));
}

// kernel32 comes with GetTickCount64; a test takes it away (HideSystemExport)
// to be Windows XP.
const bool g_tick64 = RegisterSystemExport(u"kernel32.dll", "GetTickCount64", reinterpret_cast<void*>(&SimTickCount64));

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

bool RegisterSystemExport(std::u16string_view module, const char* name, void* function) {
    SystemModule& m = System()[SystemKey(module)];
    m.name = SystemKey(module);
    m.exports[name] = function;
    return true;
}

}  // namespace detail

using namespace detail;

void HideSystemExport(const std::u16string& module, const std::string& name) {
    M().hidden[SystemKey(module)].insert(name);
}

void SetModuleFileName(const std::u16string& path) { M().moduleFileName = path; }
void RegisterModule(const std::u16string& path, Exports exports) {
    M().modules[Lower(path)] = ModuleEntry{std::move(exports), {}};
}
void RegisterModuleFile(const std::u16string& path, const std::string& sharedObject) {
    M().modules[Lower(path)] = ModuleEntry{{}, sharedObject};
}
int32_t LoadedModules() { return Loaded().Count(); }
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
    if (SystemModule* system = AsSystem(module)) {
        auto e = byOrdinal ? system->exports.end() : system->exports.find(name);
        if (e == system->exports.end() || M().hidden[system->name].count(name)) {
            SetLastError(kErrorProcNotFound);
            return nullptr;
        }
        return e->second;
    }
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
    // A module from GetModuleHandleW holds no reference to give back.
    if (AsSystem(module)) return Fail(kErrorInvalidHandle);
    SimModule* m = Live(module, "FreeLibrary");
    if (m == nullptr) return Fail(kErrorInvalidHandle);
    if (m->dl) dlclose(m->dl);
    Loaded().Delete(m);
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
    // The system DLLs every process has, then what the process loaded.
    auto system = System().find(SystemKey(name));
    if (system != System().end()) return reinterpret_cast<Module*>(&system->second);
    const std::u16string wanted = BaseName(name);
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
