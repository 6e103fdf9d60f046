#include "tarv/platform/module.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "tarv/platform/sync.h"
#include "tarv/sim/thread.h"

// Natively a library is a real shared object on disk: dlopen loads it. There
// are no ordinals in ELF, so an ordinal lookup finds nothing.
namespace {
std::atomic<int32_t> g_liveModules{0};

std::string Utf8(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
}  // namespace

namespace plat {

Module LoadLibraryExW(const char16_t* path, uint32_t flags) {
    if (!path || !*path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* handle = dlopen(Utf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    g_liveModules.fetch_add(1);
    return handle;
}

void* GetProcAddress(Module module, const char* name) {
    if (!module || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* proc = dlsym(module, name);
    if (!proc) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return proc;
}

bool FreeLibrary(Module module) {
    if (!module || dlclose(module) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    g_liveModules.fetch_sub(1);
    return true;
}

bool DisableThreadLibraryCalls(Module) { return true; }

}  // namespace plat

namespace sim {
int32_t LiveModules() { return g_liveModules.load(); }
}  // namespace sim
