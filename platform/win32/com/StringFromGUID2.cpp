// Win32 adapter of the COM runtime port: StringFromGUID2.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"
#include "adapt.h"

namespace plat {
using win32::G;

int32_t StringFromGUID2(const Guid& guid, char16_t* buffer, int32_t size) {
    return ::StringFromGUID2(G(guid), win32::W(buffer), size);
}

}  // namespace plat
