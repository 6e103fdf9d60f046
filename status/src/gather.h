// Filling a protection-status record from the live sources, and the record
// served when there is no cache file.
#pragma once

#include <tarv/agent/zelkutil.h>

#include "zelk.h"

namespace zelk {

class DataObjectSet;

// 0 or the first failing step's code (2006, 13, 4, 2, 1, 12).
Result Gather(ProtectionStatus* record, NSZelkUtil::IVMRRVTManager* manager);
// The built-in record: identity, 1990-01-01, the protections without states.
Result BuildDefaultRecord(ProtectionStatus* record);

// Parts the gather is made of, for the default record and the tests.
Result WriteProductId(ProtectionStatus* record);
Result ReadProductVersion(ProtectionStatus* record);
Result ReadMachineId(ProtectionStatus* record);
Result FillProtectionList(DataObjectSet& set, ProtectionStatus* record);

// The data objects' error ids this list maps; see the catalog.
inline constexpr uint32_t kStatusOk = 1;

}  // namespace zelk
