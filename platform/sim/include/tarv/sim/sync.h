// Control API of the simulated critical sections. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// Critical sections initialised and not yet deleted, process-wide.
int32_t LiveCriticalSections();
// Threads blocked in EnterCriticalSection now, on a section another thread
// holds: a test tells a caller kept out by a lock from one still on its way.
int32_t ThreadsWaitingToEnter();

}  // namespace sim
