// Control API of the simulated kernel objects and clock. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// The simulated tick clock starts at 0 and moves only when a test advances
// it; timed waits end when it passes their deadline.
void AdvanceClock(uint32_t milliseconds);
uint32_t Now();

// Threads blocked in a wait now (tests advance the clock once a waiter is in).
int32_t BlockedWaiters();

// Handles created and not yet closed, process-wide.
int32_t LiveHandles();

// Libraries loaded through LoadLibraryExW and not yet freed.
int32_t LiveModules();

}  // namespace sim
