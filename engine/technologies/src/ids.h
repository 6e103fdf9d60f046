// The plug-in's own ids: the foreign item only it follows, the coordinator
// items it writes and the update files it declares.
#pragma once

#include <cstdint>

#include <tarv/agent/components.h>
#include <tarv/agent/config_items.h>

namespace vebmdt {

// The technologies (components.h) and the items they own and follow
// (config_items.h) are shared with the engine and the development host;
// what follows is the plug-in's alone.

// Foreign items every technology follows, in the order of subscription.
inline constexpr uint32_t kCfgGlobal5B = 0x400905B;
inline constexpr uint32_t kFollowedItems[] = {kCfgTechnologyActivation, kCfgGlobal25, kCfgGlobal5B};

// Coordinator items the foreign items are copied to.
inline constexpr uint32_t kCoordActivation = 0x101000D;
inline constexpr uint32_t kCoordGlobal25 = 0x1020021;
inline constexpr uint32_t kCoordGlobal5B = 0x1020020;

inline constexpr int32_t kAnyProfile = -2;
inline constexpr uint32_t kCoordinatorFlags = 31;
inline constexpr uint32_t kInstanceType = 2;

// Update files.
inline constexpr uint32_t kFilePlug = 0x1000000D;
inline constexpr uint32_t kFileEng = 0x10000015;
inline constexpr uint32_t kFileNn = 0x10000021;

// Trace flag bits, one per technology.
inline constexpr uint32_t kTraceEvents = 0x02;
inline constexpr uint32_t kTraceSubscribed = 0x04;
inline constexpr uint32_t kTraceQuib = 0x08;
inline constexpr uint32_t kTraceMemory = 0x10;

}  // namespace vebmdt
