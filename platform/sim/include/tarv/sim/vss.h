// Control API of the simulated volume shadow copy service. Native build only.
// Each backup components object keeps the documented order: InitializeForBackup,
// SetContext (once, before the set), SetBackupState, StartSnapshotSet,
// AddToSnapshotSet, DoSnapshotSet; Query and DeleteSnapshots after
// InitializeForBackup and SetContext. A call out of order answers
// VSS_E_BAD_STATE. Every method, and the creator, answers
// CO_E_NOTINITIALIZED on a thread that has not initialised COM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarv/platform/wintypes.h"

namespace sim {

// vssapi.dll in the system folder with these exports (default: the creator
// under its plain internal name and both property releases).
void InstallVssApi(std::vector<std::string> exportNames = {});
void RegisterVssCoordinator();  // the CLSID of the snapshot management

struct Snapshot {
    plat::Guid setId;
    std::optional<std::u16string> deviceObject;
    std::optional<std::u16string> originalVolume;
};
void AddSnapshot(Snapshot s);
std::vector<Snapshot> Snapshots();
void SetAsyncStatus(plat::HResult status);  // what IVssAsync::QueryStatus reports
// The set StartSnapshotSet hands out next.
void SetNextSnapshotSetId(const plat::Guid& id);
int32_t SnapshotPropsOutstanding();  // returned by Next and not freed
// A set started and neither made by DoSnapshotSet nor ended by AbortBackup:
// the machine's next StartSnapshotSet answers VSS_E_SNAPSHOT_SET_IN_PROGRESS.
// The simulation keeps it past the object that started it, and has no
// time-out that would end it.
bool SnapshotSetInProgress();
std::optional<int64_t> DiffAreaMaximum(const std::u16string& root);

}  // namespace sim
