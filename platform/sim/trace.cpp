// Simulated trace provider: messages are kept for the test to read.
#include <vector>

#include "core.h"
#include "tarv/platform/trace.h"
#include "tarv/sim/trace.h"

namespace sim {
namespace detail {
namespace {

struct Trace {
    std::vector<std::u16string> messages;
    bool registered = false;
};

Trace& T() {
    static auto* trace = new Trace;  // never destroyed, as the call log
    return *trace;
}
const bool g_reset = OnReset([] { T() = Trace(); });

}  // namespace
}  // namespace detail

const std::vector<std::u16string>& TraceMessages() { return detail::T().messages; }
bool TraceRegistered() { return detail::T().registered; }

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
void TraceText(uint8_t level, const Guid& messageGuid, uint16_t number, const char16_t* text) {
    T().messages.push_back(text);
}

}  // namespace plat
