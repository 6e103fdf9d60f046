// Technology ids, the configuration items the plug-in owns and follows, the
// coordinator items it writes and the update files it declares.
#pragma once

#include <cstdint>

namespace vebmdt {

inline constexpr uint32_t kMemoryTechId = 0x3077000;
inline constexpr uint32_t kEventTechId = 0x3078000;
inline constexpr uint32_t kSubscribedEventsId = 0x307F000;
inline constexpr uint32_t kQuibEventsId = 0x3081000;

// Owned items.
inline constexpr uint32_t kItemMemoryEnabled = 0x3077001;
inline constexpr uint32_t kItemEventSetting1 = 0x3078001;
inline constexpr uint32_t kItemEventSetting2 = 0x3078002;
inline constexpr uint32_t kItemVersion1 = 0x3078003;
inline constexpr uint32_t kItemVersion2 = 0x3078004;
inline constexpr uint32_t kItemVersion3 = 0x3078005;
inline constexpr uint32_t kItemVersion4 = 0x3078006;
inline constexpr uint32_t kItemSubscribedEnabled = 0x307F001;
inline constexpr uint32_t kItemQuibEnabled = 0x3081001;

// Foreign items every technology follows, in the order of subscription.
inline constexpr uint32_t kItemActivation = 0x3017002;
inline constexpr uint32_t kItemGlobal25 = 0x4009025;
inline constexpr uint32_t kItemGlobal5B = 0x400905B;
inline constexpr uint32_t kFollowedItems[] = {kItemActivation, kItemGlobal25, kItemGlobal5B};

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
