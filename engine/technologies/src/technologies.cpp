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
    {kMemoryTechId, &CMemoryTech::Create},
    {kEventTechId, &CEventTech::Create},
    {kSubscribedEventsId, &CSubscribedEvents::Create},
    {kQuibEventsId, &CQUIBEvents::Create},
};

}  // namespace vebmdt
