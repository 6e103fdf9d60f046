// Simulated Sleep: it is logged and moves the kernel's tick clock at once.
#include <atomic>

#include "core.h"
#include "tarv/platform/clock.h"
#include "tarv/sim/clock.h"
#include "tarv/sim/thread.h"

namespace sim {
namespace {
std::atomic<uint64_t> g_slept{0};
std::atomic<uint64_t> g_counterExtra{0};
std::atomic<int64_t> g_frequency{10000000};
const bool g_reset = detail::OnReset([] {
    g_slept = 0;
    g_counterExtra = 0;
    g_frequency = 10000000;
});
}  // namespace

void SetTick(uint32_t tick) { detail::SetClock(tick); }
uint64_t SleptMilliseconds() { return g_slept; }
void AdvancePerformanceCounter(uint64_t ticks) { g_counterExtra += ticks; }
void SetPerformanceFrequency(int64_t frequency) { g_frequency = frequency; }

}  // namespace sim

namespace plat {

void Sleep(uint32_t milliseconds) {
    sim::detail::Call("Sleep", std::to_string(milliseconds));
    sim::AdvanceClock(milliseconds);
    sim::g_slept += milliseconds;
}

}  // namespace plat

namespace plat {

bool QueryPerformanceCounter(int64_t* count) {
    // The tick clock's milliseconds at the counter's rate, plus its own
    // ticks; not logged (it is read often).
    const uint64_t ms = sim::detail::Clock();
    const int64_t f = sim::g_frequency;
    *count = int64_t(ms / 1000 * uint64_t(f) + ms % 1000 * uint64_t(f) / 1000 + sim::g_counterExtra);
    return true;
}
bool QueryPerformanceFrequency(int64_t* frequency) {
    *frequency = sim::g_frequency;
    return true;
}

}  // namespace plat
