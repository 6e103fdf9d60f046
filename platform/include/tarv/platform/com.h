// COM runtime and the reference-counting base every COM object shares. The
// typed objects of vss.h and netcfg.h are COM objects: they end by Release.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

inline constexpr uint32_t kCoinitApartmentThreaded = 0x2;
inline constexpr uint32_t kCoinitMultithreaded = 0x0;
inline constexpr uint32_t kClsctxInprocServer = 0x1;
inline constexpr uint32_t kClsctxAll = 0x17;
inline constexpr uint32_t kRpcCAuthnLevelPktPrivacy = 6;
inline constexpr uint32_t kRpcCImpLevelImpersonate = 3;
inline constexpr uint32_t kEoacDynamicCloaking = 0x40;

HResult CoInitialize();  // CoInitialize(null): single-threaded apartment
HResult CoInitializeEx(uint32_t coinit);
void CoUninitialize();
// CoInitializeSecurity(no descriptor, authnServices, no list, no reserved,
// authnLevel, impLevel, no auth list, capabilities, no reserved).
HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel,
                             uint32_t capabilities);
HResult CoCreateInstance(const Guid& clsid, uint32_t clsctx, const Guid& iid, void** out);
void CoTaskMemFree(void* p);
// StringFromGUID2: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, in
// buffer of size units; answers the units written with the terminator (39),
// 0 when the buffer is too small.
int32_t StringFromGUID2(const Guid& guid, char16_t* buffer, int32_t size);

// IUnknown of any object handed out by the operations above.
HResult QueryInterface(void* object, const Guid& iid, void** out);
uint32_t Release(void* object);

}  // namespace plat
