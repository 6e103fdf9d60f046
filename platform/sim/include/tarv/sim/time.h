// Control API of the simulated wall clock. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// Until a test sets it, the wall clock follows the machine's. Once set it
// stands still and moves only when a test advances it.
void SetSystemTime(int64_t unixSeconds);
void AdvanceSystemTime(int64_t seconds);
// Back to following the machine's clock.
void FollowMachineTime();

}  // namespace sim
