// Control API of the simulated trace provider. Native build only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarv/platform/wintypes.h"

namespace sim {

// The texts of the messages sent, in order.
const std::vector<std::u16string>& TraceMessages();
bool TraceRegistered();

// Each message sent, whole.
struct TraceRecord {
    plat::Guid messageGuid;
    uint16_t number;
    uint8_t level;
    std::u16string text;
};
const std::vector<TraceRecord>& TraceRecords();

// The consumer's enabling: until a test says otherwise (and after
// sim::Reset) one consumer enables every level and every flag. A message
// is kept only when its level is enabled, as the real provider sends it.
void EnableTrace(uint8_t level, uint32_t flags);
void DisableTrace();
// Forgets the messages kept so far.
void ClearTrace();

}  // namespace sim
