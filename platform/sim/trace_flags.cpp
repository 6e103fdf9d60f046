// Simulated flagged trace messages: the consumer of the simulation enables
// every flag, so each message is sent (kept with the trace port's messages)
// and its level, flags and number are kept for the test to read.
#include <vector>

#include "core.h"
#include "tarv/platform/trace_flags.h"
#include "tarv/sim/trace_flags.h"

namespace sim {
namespace detail {
namespace {

std::vector<FlaggedTrace>& F() {
    static auto* flagged = new std::vector<FlaggedTrace>;  // never destroyed, as the call log
    return *flagged;
}
const bool g_reset = OnReset([] { F().clear(); });

}  // namespace
}  // namespace detail

const std::vector<FlaggedTrace>& FlaggedTraces() { return detail::F(); }

}  // namespace sim

namespace plat {

void TraceFlagged(uint8_t level, uint32_t flags, const Guid& messageGuid, uint16_t number,
                  const char16_t* text) {
    sim::detail::F().push_back({level, flags, number, text});
    TraceText(level, messageGuid, number, text);
}

}  // namespace plat
