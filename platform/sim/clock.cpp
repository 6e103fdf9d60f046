// Simulated Sleep: it is logged and moves the kernel's tick clock at once.
#include <atomic>

#include "core.h"
#include "tarv/platform/clock.h"
#include "tarv/sim/thread.h"

namespace sim {
namespace {
std::atomic<uint64_t> g_slept{0};
const bool g_reset = detail::OnReset([] { g_slept = 0; });
}  // namespace

void SetTick(uint32_t tick) { detail::SetClock(tick); }
uint64_t SleptMilliseconds() { return g_slept; }

}  // namespace sim

namespace plat {

void Sleep(uint32_t milliseconds) {
    sim::detail::Call("Sleep", std::to_string(milliseconds));
    sim::AdvanceClock(milliseconds);
    sim::g_slept += milliseconds;
}

}  // namespace plat
