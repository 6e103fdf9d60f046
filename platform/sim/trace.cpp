// Simulated trace provider: messages are kept for the test to read, as a
// consumer that enables the provider would receive them.
#include <mutex>
#include <vector>

#include "core.h"
#include "tarv/platform/trace.h"
#include "tarv/sim/trace.h"

namespace sim {
namespace detail {
namespace {

struct Trace {
    std::mutex lock;  // module threads trace too
    std::vector<std::u16string> messages;
    std::vector<TraceRecord> records;
    bool registered = false;
    bool enabled = true;
    uint8_t level = 0xFF;
    uint32_t flags = 0xFFFFFFFFu;
};

Trace& T() {
    static auto* trace = new Trace;  // never destroyed, as the call log
    return *trace;
}
const bool g_reset = OnReset([] {
    Trace& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.messages.clear();
    t.records.clear();
    t.registered = false;
    t.enabled = true;
    t.level = 0xFF;
    t.flags = 0xFFFFFFFFu;
});

}  // namespace
}  // namespace detail

const std::vector<std::u16string>& TraceMessages() { return detail::T().messages; }
const std::vector<TraceRecord>& TraceRecords() { return detail::T().records; }
bool TraceRegistered() { return detail::T().registered; }

void EnableTrace(uint8_t level, uint32_t flags) {
    detail::Trace& t = detail::T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.enabled = true;
    t.level = level;
    t.flags = flags;
}
void DisableTrace() {
    detail::Trace& t = detail::T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.enabled = false;
}
void ClearTrace() {
    detail::Trace& t = detail::T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.messages.clear();
    t.records.clear();
}

}  // namespace sim

namespace plat {
using namespace sim::detail;

bool TraceRegister(const Guid& controlGuid) {
    Call("TraceRegister", GuidText(controlGuid));
    T().registered = true;
    return true;
}
void TraceUnregister() {
    Call("TraceUnregister");
    T().registered = false;
}
bool TraceEnabled(uint8_t level, uint32_t flags) {
    Trace& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.enabled && level <= t.level && (t.flags & flags) == flags;
}
void TraceText(uint8_t level, const Guid& messageGuid, uint16_t number, const char16_t* text) {
    Trace& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.enabled || level > t.level) {
        return;
    }
    t.messages.push_back(text);
    t.records.push_back({messageGuid, number, level, text});
}

}  // namespace plat
