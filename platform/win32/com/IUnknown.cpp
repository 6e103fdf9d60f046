// Win32 adapter of the COM runtime port: IUnknown.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"
#include "adapt.h"

namespace plat {
using win32::G;

HResult QueryInterface(void* object, const Guid& iid, void** out) {
    return static_cast<IUnknown*>(object)->QueryInterface(G(iid), out);
}
uint32_t Release(void* object) { return static_cast<IUnknown*>(object)->Release(); }

}  // namespace plat
