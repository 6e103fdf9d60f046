// Win32 adapter of the COM runtime port: CoInitializeSecurity.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"

namespace plat {

HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel, uint32_t capabilities) {
    return ::CoInitializeSecurity(nullptr, authnServices, nullptr, nullptr, authnLevel, impLevel, nullptr,
                                  capabilities, nullptr);
}

}  // namespace plat
