// Win32 adapter of the network configuration port: each operation is the one
// method of the system's interface.
#include <windows.h>
#include <netcfgx.h>

#include "tarv/platform/netcfg.h"
#include "adapt.h"

namespace plat {
using win32::W;

namespace {
INetCfg* N(NetCfg* p) { return reinterpret_cast<INetCfg*>(p); }
}  // namespace

HResult NetCfgInitialize(NetCfg* cfg) { return N(cfg)->Initialize(nullptr); }
HResult NetCfgUninitialize(NetCfg* cfg) { return N(cfg)->Uninitialize(); }
HResult NetCfgApply(NetCfg* cfg) { return N(cfg)->Apply(); }
HResult NetCfgCancel(NetCfg* cfg) { return N(cfg)->Cancel(); }
HResult NetCfgFindComponent(NetCfg* cfg, const char16_t* infId, NetCfgComponent** out) {
    return N(cfg)->FindComponent(W(infId), reinterpret_cast<INetCfgComponent**>(out));
}
HResult NetCfgAcquireWriteLock(NetCfgLock* lock, uint32_t timeoutMs, const char16_t* client, char16_t** holder) {
    return reinterpret_cast<INetCfgLock*>(lock)->AcquireWriteLock(timeoutMs, W(client),
                                                                  reinterpret_cast<LPWSTR*>(holder));
}
HResult NetCfgReleaseWriteLock(NetCfgLock* lock) { return reinterpret_cast<INetCfgLock*>(lock)->ReleaseWriteLock(); }
HResult NetCfgEnumBindingPaths(NetCfgComponentBindings* b, uint32_t flags, EnumNetCfgBindingPath** out) {
    return reinterpret_cast<INetCfgComponentBindings*>(b)->EnumBindingPaths(
        flags, reinterpret_cast<IEnumNetCfgBindingPath**>(out));
}
HResult NetCfgEnumReset(EnumNetCfgBindingPath* e) { return reinterpret_cast<IEnumNetCfgBindingPath*>(e)->Reset(); }
HResult NetCfgEnumNext(EnumNetCfgBindingPath* e, NetCfgBindingPath** path) {
    ULONG n = 0;
    *path = nullptr;
    HRESULT hr = reinterpret_cast<IEnumNetCfgBindingPath*>(e)->Next(1, reinterpret_cast<INetCfgBindingPath**>(path), &n);
    if (n == 0) *path = nullptr;
    return hr;
}
HResult NetCfgPathGetToken(NetCfgBindingPath* p, char16_t** token) {
    return reinterpret_cast<INetCfgBindingPath*>(p)->GetPathToken(reinterpret_cast<LPWSTR*>(token));
}
HResult NetCfgPathIsEnabled(NetCfgBindingPath* p) { return reinterpret_cast<INetCfgBindingPath*>(p)->IsEnabled(); }
HResult NetCfgPathEnable(NetCfgBindingPath* p, bool enable) {
    return reinterpret_cast<INetCfgBindingPath*>(p)->Enable(enable ? TRUE : FALSE);
}

}  // namespace plat
