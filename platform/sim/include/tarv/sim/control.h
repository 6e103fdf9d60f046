// Control API of the simulated platform: tests set state, inject failures and
// read what was done. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// Critical sections initialised and not yet deleted, process-wide.
int32_t LiveCriticalSections();

}  // namespace sim
