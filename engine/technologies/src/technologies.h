// The creators GetPlugin registers, in the order of registration.
#pragma once

#include <cstdint>

#include <tarv/agent/engine.h>

namespace vebmdt {

struct TechnologyEntry {
    uint32_t id;
    TarvTechnologyCreator creator;
};

// CMemoryTech, CEventTech, CSubscribedEvents, CQUIBEvents.
extern const TechnologyEntry kTechnologies[4];

}  // namespace vebmdt
