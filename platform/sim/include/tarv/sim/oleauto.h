// Control API of the simulated OLE automation strings. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// BSTRs allocated and not yet freed.
int32_t LiveBstrs();

}  // namespace sim
