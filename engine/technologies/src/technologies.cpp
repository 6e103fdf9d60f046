#include "technologies.h"

#include "memory_tech.h"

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

namespace {

// The event technologies are not built yet: their creators make nothing.
template <uint32_t Id, uint32_t Flag>
ITarvInterface* TARV_ENGINE_CDECL NotBuilt(IPluginManager*, IManagerBase*,
                                           TInstanceType* instanceType) {
    if (instanceType != nullptr) {
        *instanceType = kInstanceType;
    }
    TraceCreationFailure(Flag, Id, TARV_E_NOTAVAILABLE, "not built");
    return nullptr;
}

}  // namespace

const TechnologyEntry kTechnologies[4] = {
    {kMemoryTechId, &CMemoryTech::Create},
    {kEventTechId, &NotBuilt<kEventTechId, kTraceEvents>},
    {kSubscribedEventsId, &NotBuilt<kSubscribedEventsId, kTraceSubscribed>},
    {kQuibEventsId, &NotBuilt<kQuibEventsId, kTraceQuib>},
};

}  // namespace vebmdt
