// Windows Management Instrumentation: the methods of IWbemLocator,
// IWbemServices, IEnumWbemClassObject and IWbemClassObject the system calls,
// one operation per method. The locator comes from CoCreateInstance (com.h);
// every object ends by Release and is held by ComPtr (owners.h). Texts the
// methods take as BSTR are BSTRs (oleauto.h).
#pragma once

#include <cstdint>

#include "tarv/platform/com.h"
#include "tarv/platform/oleauto.h"
#include "tarv/platform/wintypes.h"

namespace plat {

struct WbemLocator;
struct WbemServices;
struct WbemEnum;  // IEnumWbemClassObject
struct WbemClassObject;

inline constexpr Guid kClsidWbemLocator{
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr Guid kIidIWbemLocator{
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr Guid kIidIWbemServices{
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
inline constexpr Guid kIidIWbemClassObject{
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr Guid kIidIEnumWbemClassObject{
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

inline constexpr uint32_t kClsctxLocalServer = 0x4;

inline constexpr int32_t kWbemFlagUpdateOnly = 0x1;
inline constexpr int32_t kWbemFlagCreateOnly = 0x2;
inline constexpr int32_t kWbemFlagForwardOnly = 0x20;
inline constexpr int32_t kWbemFlagDirectRead = 0x200;
inline constexpr int32_t kWbemInfinite = -1;

inline constexpr HResult kWbemSNoError = 0;
inline constexpr HResult kWbemSFalse = 1;
inline constexpr HResult kWbemEFailed = static_cast<HResult>(0x80041001u);
inline constexpr HResult kWbemENotFound = static_cast<HResult>(0x80041002u);
inline constexpr HResult kWbemETypeMismatch = static_cast<HResult>(0x80041005u);
inline constexpr HResult kWbemEInvalidParameter = static_cast<HResult>(0x80041008u);
inline constexpr HResult kWbemEInvalidNamespace = static_cast<HResult>(0x8004100Eu);
inline constexpr HResult kWbemEInvalidClass = static_cast<HResult>(0x80041010u);
inline constexpr HResult kWbemEInvalidOperation = static_cast<HResult>(0x80041016u);
inline constexpr HResult kWbemEInvalidQuery = static_cast<HResult>(0x80041017u);
inline constexpr HResult kWbemEInvalidQueryType = static_cast<HResult>(0x80041018u);
inline constexpr HResult kWbemEAlreadyExists = static_cast<HResult>(0x80041019u);
inline constexpr HResult kWbemEIllegalNull = static_cast<HResult>(0x80041028u);
inline constexpr HResult kWbemEInvalidObjectPath = static_cast<HResult>(0x8004103Au);

// IWbemLocator::ConnectServer(networkResource, no user, password, locale,
// flags, authority or context).
HResult WbemConnectServer(WbemLocator* locator, Bstr networkResource, WbemServices** out);

// IWbemServices (no context, no call result)
HResult WbemExecQuery(WbemServices* services, Bstr language, Bstr query, int32_t flags, WbemEnum** out);
HResult WbemGetObject(WbemServices* services, Bstr objectPath, int32_t flags, WbemClassObject** out);
HResult WbemPutInstance(WbemServices* services, WbemClassObject* instance, int32_t flags);
HResult WbemDeleteInstance(WbemServices* services, Bstr objectPath, int32_t flags);

// IEnumWbemClassObject::Next: kWbemSNoError when count objects came,
// kWbemSFalse when fewer (none at the end).
HResult WbemEnumNext(WbemEnum* e, int32_t timeout, uint32_t count, WbemClassObject** objects,
                     uint32_t* returned);

// IWbemClassObject
HResult WbemSpawnInstance(WbemClassObject* classObject, int32_t flags, WbemClassObject** out);
// Put(name, flags, value, type): type 0 for a property the class defines.
HResult WbemPut(WbemClassObject* object, const char16_t* name, int32_t flags, const Variant* value,
                int32_t type);

}  // namespace plat
