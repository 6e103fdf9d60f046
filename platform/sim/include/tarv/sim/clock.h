// Control API of the simulated performance counter. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// The performance counter runs at 10 MHz (a test may set another rate)
// with the tick clock, so Sleep and sim::AdvanceClock move it too; this
// moves it alone, by ticks of the counter.
void AdvancePerformanceCounter(uint64_t ticks);
void SetPerformanceFrequency(int64_t frequency);

}  // namespace sim
