// Giving back what a record points to.
#pragma once

#include "zelk.h"

namespace zelk {

// Frees every array and value block of the record and empties its slots
// and counts; the record itself stays. Twice is harmless.
void ReleaseProtectionStatus(ProtectionStatus* record);
// Frees the entries, then the record.
void FreeConnectivityStatus(ConnectivityStatus* record);

}  // namespace zelk
