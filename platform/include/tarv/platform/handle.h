// Closing and waiting on kernel handles, as CloseHandle and
// WaitForSingleObject behave. Every handle is closed by its owner.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// kWaitObject0 when signalled (an auto-reset event is reset by the wait that
// sees it), kWaitTimeout when milliseconds passed first, kWaitFailed for a
// bad handle.
uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds);
bool CloseHandle(Handle object);

}  // namespace plat
