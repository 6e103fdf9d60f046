// Network configuration: the methods of INetCfg, INetCfgLock,
// INetCfgComponentBindings, IEnumNetCfgBindingPath and INetCfgBindingPath the
// system calls, one operation per method.
#pragma once

#include <cstdint>

#include "tarv/platform/com.h"
#include "tarv/platform/wintypes.h"

namespace plat {

struct NetCfg;
struct NetCfgLock;
struct NetCfgComponent;
struct NetCfgComponentBindings;
struct EnumNetCfgBindingPath;
struct NetCfgBindingPath;

inline constexpr Guid kClsidCNetCfg{
    0x5B035261, 0x40F9, 0x11D1, {0xAA, 0xEC, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr Guid kIidINetCfg{
    0xC0E8AE93, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr Guid kIidINetCfgLock{
    0xC0E8AE9F, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
inline constexpr Guid kIidINetCfgComponentBindings{
    0xC0E8AE9E, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};

inline constexpr uint32_t kEbpAbove = 1;
inline constexpr HResult kNetcfgENoWriteLock = static_cast<HResult>(0x8004A024u);

// INetCfg
HResult NetCfgInitialize(NetCfg* cfg);  // no reserved argument
HResult NetCfgUninitialize(NetCfg* cfg);
HResult NetCfgApply(NetCfg* cfg);
HResult NetCfgCancel(NetCfg* cfg);
HResult NetCfgFindComponent(NetCfg* cfg, const char16_t* infId, NetCfgComponent** out);
// INetCfgLock; the holder's name is freed with CoTaskMemFree.
HResult NetCfgAcquireWriteLock(NetCfgLock* lock, uint32_t timeoutMs, const char16_t* client,
                               char16_t** holder);
HResult NetCfgReleaseWriteLock(NetCfgLock* lock);
// INetCfgComponentBindings
HResult NetCfgEnumBindingPaths(NetCfgComponentBindings* b, uint32_t flags,
                               EnumNetCfgBindingPath** out);
// IEnumNetCfgBindingPath: Next fetches one path (S_FALSE: none left)
HResult NetCfgEnumReset(EnumNetCfgBindingPath* e);
HResult NetCfgEnumNext(EnumNetCfgBindingPath* e, NetCfgBindingPath** path);
// INetCfgBindingPath; the token is freed with CoTaskMemFree.
HResult NetCfgPathGetToken(NetCfgBindingPath* p, char16_t** token);
HResult NetCfgPathIsEnabled(NetCfgBindingPath* p);
HResult NetCfgPathEnable(NetCfgBindingPath* p, bool enable);

}  // namespace plat
