// Wrapper over the Volume Shadow Copy Service: one client-accessible set of
// all fixed NTFS volumes, the devices of a set, deletion of a set and the
// shadow-storage limit of every fixed NTFS volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarv/platform/owners.h"
#include "tarv/platform/vss.h"

namespace sa {

// vssapi.dll from the system folder, loaded once for all the engines of a
// run and unloaded after them, when COM no longer holds anything of it.
class VssApi {
public:
    VssApi() = default;
    VssApi(const VssApi&) = delete;
    VssApi& operator=(const VssApi&) = delete;

    // The creator, bound by the first of its names found; null (traced) when
    // the library or the creator cannot be had. The library is loaded once.
    plat::CreateVssBackupComponentsFn Creator();
    // The release of snapshot properties; null (traced) when absent.
    plat::VssFreeSnapshotPropertiesFn FreeProperties();

private:
    enum class State { NotLoaded, Ready, Failed };
    State state_ = State::NotLoaded;
    plat::ScopedModule module_;
    plat::CreateVssBackupComponentsFn create_ = nullptr;
    plat::VssFreeSnapshotPropertiesFn free_ = nullptr;
};

class SnapshotEngine {
public:
    // vss: the run's library, shared by its engines and outliving them;
    // null: the engine loads its own.
    explicit SnapshotEngine(VssApi* vss = nullptr) : vss_(vss ? vss : &ownVss_) {}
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

    // Members go in reverse order: the interfaces (differential management,
    // snapshot management, backup components), then COM, then the library.
    VssApi ownVss_;
    VssApi* vss_;
    plat::ScopedComInit com_;
    plat::ComPtr<plat::VssBackupComponents> backup_;
    plat::ComPtr<plat::VssSnapshotMgmt> snapshotMgmt_;
    plat::ComPtr<plat::VssDifferentialSoftwareSnapshotMgmt> diffMgmt_;
    bool incremental_ = false;
};

// percent × total ÷ 100, truncated, without overflow for percent <= 100.
uint64_t PercentOf(uint64_t total, uint32_t percent);

}  // namespace sa
