// Control API of the simulated volume shadow copy service. Native build only.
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
std::optional<int64_t> DiffAreaMaximum(const std::u16string& root);

}  // namespace sim
