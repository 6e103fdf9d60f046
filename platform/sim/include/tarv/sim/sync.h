// Control API of the simulated critical sections. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// Critical sections initialised and not yet deleted, process-wide.
int32_t LiveCriticalSections();

}  // namespace sim
