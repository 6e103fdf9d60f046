// Inside the stand-in vebplg: the event side's objects, as the managers,
// the coordinator, the analysis configurations and the samples reach them.
#pragma once

#include <cstdint>
#include <string>

#include <tarv/standins/engine_events_control.h>

#include "core.h"

namespace vebstand {

// The engine service object (count 1), or null when it is not offered.
ITarvInterface* NewEngineService();
// An event byte object (count 1) with a copy of the bytes.
ITarvInterface* NewEventData(const void* bytes, uint32_t size);
// The sample's type-19 record (count 1), or null when it has none.
ITarvInterface* RecordOf(const void* sample);
void ForgetSample(const void* sample);
// Runs the observer, if one is set.
void NotifyAnalysis(TarvAnalysisContext* context, uint32_t mode);
// The manager's string for (profile, item).
bool FindString(TProfile profile, uint32_t item, std::u16string& out);
// The event side's part of VEBSTAND_Reset.
void ResetEvents();

}  // namespace vebstand
