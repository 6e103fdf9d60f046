// The communication modules' statistics and connectivity, reached through
// notifications, and the index and communication-status sections read from
// configuration values.
#pragma once

#include <tarv/agent/zelkutil.h>

#include "zelk.h"

namespace zelk {

class DataObjectSet;

// 0, kSendFailed or kNoDataObjects.
Result ResetCommStats(NSZelkUtil::IVMRRVTManager* manager);
// 0 or kNoDataObjects; fills CommStatsCount and CommStats.
Result ReadCommStats(DataObjectSet& set, ProtectionStatus* record);
// 0, kOutOfMemory, kNotAvailable or kNoDataObjects.
Result QueryConnectivity(NSZelkUtil::IVMRRVTManager* manager, ConnectivityStatus* record);
void ReadIndexSection(DataObjectSet& set, ProtectionStatus* record);
void ReadCommStatus(DataObjectSet& set, ProtectionStatus* record);

// Module type of a statistics pair, -1 for a pair of no type.
int32_t StatsModuleType(const char16_t* module, const char16_t* operation);
// Module type of a connectivity module name, -1 for an unknown one.
int32_t ConnectivityModuleType(const char16_t* name);

inline constexpr int32_t kCommStatsEvent = 0x100026;
inline constexpr int32_t kConnectivityEvent = 0xF00001;

}  // namespace zelk
