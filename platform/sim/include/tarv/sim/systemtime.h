// Control API of the simulated local time. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// Local time is the wall clock (sim/time.h) plus this many seconds.
void SetLocalTimeOffset(int64_t seconds);

}  // namespace sim
