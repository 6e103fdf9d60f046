// Control API of the simulated flagged trace messages. Native build only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct FlaggedTrace {
    uint8_t level;
    uint32_t flags;
    uint16_t number;
    std::u16string text;
};
// Every TraceFlagged message since the last Reset, in order.
const std::vector<FlaggedTrace>& FlaggedTraces();

}  // namespace sim
