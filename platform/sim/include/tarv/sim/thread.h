// Control API of the simulated kernel objects and clock. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// The simulated tick clock starts at 0 (sim::Reset sets it to 1,000,000) and
// moves only when a test advances it or Sleep is called; timed waits end when
// it passes their deadline.
void AdvanceClock(uint32_t milliseconds);
uint32_t Now();
void SetTick(uint32_t tick);
// Milliseconds slept by plat::Sleep since the last sim::Reset.
uint64_t SleptMilliseconds();

// Threads blocked in a wait now (tests advance the clock once a waiter is in).
int32_t BlockedWaiters();

// Handles created and not yet closed, process-wide.
int32_t LiveHandles();

}  // namespace sim
