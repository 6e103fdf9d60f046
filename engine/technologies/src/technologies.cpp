#include "technologies.h"

#include "event_tech.h"
#include "memory_tech.h"
#include "quib_events.h"
#include "subscribed_events.h"

namespace vebmdt {

void TraceCreationFailure(uint32_t flag, uint32_t id, TarvResult code, const char* what) {
    TraceLine line;
    line.Text("creating technology ").Hex(id).Text(" failed with ").Hex(
        static_cast<uint32_t>(code));
    if (what != nullptr) {
        line.Text(": ").Text(what);
    }
    TraceError(flag, kTechnologyTraceFile, 1, line);
}

const TechnologyEntry kTechnologies[4] = {
    {COMPONENT_MEMORY_TECH, &CMemoryTech::Create},
    {COMPONENT_EVENT_TECH, &CEventTech::Create},
    {COMPONENT_SUBSCRIBED_EVENTS, &CSubscribedEvents::Create},
    {COMPONENT_QUIB_EVENTS, &CQUIBEvents::Create},
};

}  // namespace vebmdt
