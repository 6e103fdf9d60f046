// Test support for the guest modules: a module freed for the last time must
// leave the process, so the next load runs its entry point and starts with
// fresh module-wide values.
#pragma once

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace tarv_module_test {

// Natively: whether the shared object at path is still mapped. Windows has
// no cheap equivalent for a path; there the answer is false.
inline bool StillLoaded(const char* path) {
#ifndef _WIN32
    void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        return true;
    }
#else
    (void)path;
#endif
    return false;
}

}  // namespace tarv_module_test
