// Win32 adapter of the COM runtime port.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"
#include "adapt.h"

namespace plat {
using win32::G;

HResult CoInitialize() { return ::CoInitialize(nullptr); }
HResult CoInitializeEx(uint32_t coinit) { return ::CoInitializeEx(nullptr, coinit); }
void CoUninitialize() { ::CoUninitialize(); }
HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel, uint32_t capabilities) {
    return ::CoInitializeSecurity(nullptr, authnServices, nullptr, nullptr, authnLevel, impLevel, nullptr,
                                  capabilities, nullptr);
}
HResult CoCreateInstance(const Guid& clsid, uint32_t clsctx, const Guid& iid, void** out) {
    return ::CoCreateInstance(G(clsid), nullptr, clsctx, G(iid), out);
}
void CoTaskMemFree(void* p) { ::CoTaskMemFree(p); }
int32_t StringFromGUID2(const Guid& guid, char16_t* buffer, int32_t size) {
    return ::StringFromGUID2(G(guid), win32::W(buffer), size);
}
HResult QueryInterface(void* object, const Guid& iid, void** out) {
    return static_cast<IUnknown*>(object)->QueryInterface(G(iid), out);
}
uint32_t Release(void* object) { return static_cast<IUnknown*>(object)->Release(); }

}  // namespace plat
