// Win32 adapter of the COM runtime port: CoCreateInstance.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"
#include "adapt.h"

namespace plat {
using win32::G;

HResult CoCreateInstance(const Guid& clsid, uint32_t clsctx, const Guid& iid, void** out) {
    return ::CoCreateInstance(G(clsid), nullptr, clsctx, G(iid), out);
}

}  // namespace plat
