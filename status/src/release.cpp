#include "release.h"

namespace zelk {

void ReleaseProtectionStatus(ProtectionStatus* record) {
    FreeSlot(record->Protections);
    record->ProtectionCount = 0;
    // Every slot: the count says nothing of the extras' value blocks any more.
    if (ProtectionExtra* extras = record->ProtectionExtras.get())
        for (uint32_t i = 0; i < kProtectionSlots; ++i) FreeSlot(extras[i].Value);
    FreeSlot(record->ProtectionExtras);
    FreeSlot(record->SigFiles);
    record->SigFileCount = 0;
    FreeSlot(record->CommStats);
    record->CommStatsCount = 0;
    FreeSlot(record->DataSearching);
    FreeSlot(record->CommStatus);
    record->CommStatusCount = 0;
}

void FreeConnectivityStatus(ConnectivityStatus* record) {
    FreeSlot(record->Entries);
    record->Count = 0;
    Free(record);
}

}  // namespace zelk
