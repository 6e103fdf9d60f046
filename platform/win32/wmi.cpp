// Win32 adapter of the WMI port.
#include <windows.h>
#include <wbemidl.h>

#include "tarv/platform/wmi.h"
#include "adapt.h"

static_assert(sizeof(VARIANT) == sizeof(plat::Variant));

namespace plat {
namespace {
IWbemLocator* L(WbemLocator* p) { return reinterpret_cast<IWbemLocator*>(p); }
IWbemServices* S(WbemServices* p) { return reinterpret_cast<IWbemServices*>(p); }
IWbemClassObject* O(WbemClassObject* p) { return reinterpret_cast<IWbemClassObject*>(p); }
BSTR B(Bstr s) { return reinterpret_cast<BSTR>(s); }
}  // namespace

HResult WbemConnectServer(WbemLocator* locator, Bstr networkResource, WbemServices** out) {
    return L(locator)->ConnectServer(B(networkResource), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     reinterpret_cast<IWbemServices**>(out));
}
HResult WbemExecQuery(WbemServices* services, Bstr language, Bstr query, int32_t flags, WbemEnum** out) {
    return S(services)->ExecQuery(B(language), B(query), flags, nullptr,
                                  reinterpret_cast<IEnumWbemClassObject**>(out));
}
HResult WbemGetObject(WbemServices* services, Bstr objectPath, int32_t flags, WbemClassObject** out) {
    return S(services)->GetObject(B(objectPath), flags, nullptr, reinterpret_cast<IWbemClassObject**>(out),
                                  nullptr);
}
HResult WbemPutInstance(WbemServices* services, WbemClassObject* instance, int32_t flags) {
    return S(services)->PutInstance(O(instance), flags, nullptr, nullptr);
}
HResult WbemDeleteInstance(WbemServices* services, Bstr objectPath, int32_t flags) {
    return S(services)->DeleteInstance(B(objectPath), flags, nullptr, nullptr);
}
HResult WbemEnumNext(WbemEnum* e, int32_t timeout, uint32_t count, WbemClassObject** objects,
                     uint32_t* returned) {
    ULONG n = 0;
    HRESULT hr = reinterpret_cast<IEnumWbemClassObject*>(e)->Next(
        timeout, count, reinterpret_cast<IWbemClassObject**>(objects), &n);
    if (returned) *returned = n;
    return hr;
}
HResult WbemSpawnInstance(WbemClassObject* classObject, int32_t flags, WbemClassObject** out) {
    return O(classObject)->SpawnInstance(flags, reinterpret_cast<IWbemClassObject**>(out));
}
HResult WbemPut(WbemClassObject* object, const char16_t* name, int32_t flags, const Variant* value,
                int32_t type) {
    return O(object)->Put(win32::W(name), flags, reinterpret_cast<VARIANT*>(const_cast<Variant*>(value)), type);
}

}  // namespace plat
