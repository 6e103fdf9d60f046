// Wrapper over the Volume Shadow Copy Service: one client-accessible set of
// all fixed NTFS volumes, the devices of a set, deletion of a set and the
// shadow-storage limit of every fixed NTFS volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarv/platform/module.h"
#include "tarv/platform/vss.h"

namespace sa {

class SnapshotEngine {
public:
    SnapshotEngine() = default;
    ~SnapshotEngine();
    SnapshotEngine(const SnapshotEngine&) = delete;
    SnapshotEngine& operator=(const SnapshotEngine&) = delete;

    static bool CollectVolumes(std::vector<std::u16string>* roots);
    bool CreateSnapshotSet(bool incremental);
    bool QuerySet();
    bool DeleteSet(const std::u16string& id);
    bool SetMaximumSize(uint32_t percent);
    bool Prepare();

    std::u16string setId;
    std::vector<std::u16string> snapshotDevices;
    std::vector<std::u16string> volumeDevices;

private:
    bool InitializeCom();
    bool Connect();

    bool comInitialized_ = false;
    plat::VssBackupComponents* backup_ = nullptr;
    plat::VssSnapshotMgmt* snapshotMgmt_ = nullptr;
    plat::VssDifferentialSoftwareSnapshotMgmt* diffMgmt_ = nullptr;
    bool incremental_ = false;
    plat::Module* vssapi_ = nullptr;
};

// percent × total ÷ 100, truncated, without overflow for percent <= 100.
uint64_t PercentOf(uint64_t total, uint32_t percent);

}  // namespace sa
