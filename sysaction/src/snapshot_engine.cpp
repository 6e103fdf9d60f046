#include "snapshot_engine.h"

#include "text.h"
#include "trace.h"
#include "tarv/platform/com.h"
#include "tarv/platform/sync.h"
#include "tarv/platform/volume.h"

namespace sa {
namespace {

constexpr plat::Guid kFile{0x1C0E7B22, 0x5D3A, 0x4E1F, {0x8B, 0x02, 0x61, 0x9A, 0x44, 0x0D, 0x3E, 0x12}};
constexpr plat::HResult kRpcETooLate = static_cast<plat::HResult>(0x80010119u);
constexpr char16_t kGlobalRoot[] = u"\\\\?\\GLOBALROOT";  // 14 units
constexpr char16_t kWin32Prefix[] = u"\\\\?\\";           // 4 units

bool Check(plat::HResult hr, uint16_t number, const char16_t* what) {
    if (plat::Succeeded(hr)) return true;
    Trace(kFile, plat::kTraceLevelError, number, std::u16string(what) + u" " + HexCode(hr));
    return false;
}

// A set StartSnapshotSet began. Until DoSnapshotSet has made it, every way
// out ends it with AbortBackup: VSS would otherwise keep it in progress and
// refuse the next set.
class StartedSet {
public:
    explicit StartedSet(plat::VssBackupComponents* backup) : backup_(backup) {}
    ~StartedSet() {
        if (backup_) Check(plat::VssAbortBackup(backup_), 27, u"AbortBackup");
    }
    StartedSet(const StartedSet&) = delete;
    StartedSet& operator=(const StartedSet&) = delete;
    void Made() { backup_ = nullptr; }

private:
    plat::VssBackupComponents* backup_;
};

bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// One snapshot's properties from IVssEnumObject::Next, freed by vssapi's own
// release when it goes.
class FetchedSnapshot {
public:
    FetchedSnapshot(plat::VssFreeSnapshotPropertiesFn free, plat::VssSnapshotProp* prop) : free_(free), prop_(prop) {}
    ~FetchedSnapshot() { free_(prop_); }
    FetchedSnapshot(const FetchedSnapshot&) = delete;
    FetchedSnapshot& operator=(const FetchedSnapshot&) = delete;

private:
    plat::VssFreeSnapshotPropertiesFn free_;
    plat::VssSnapshotProp* prop_;
};

std::u16string SystemFile(const char16_t* name) {
    char16_t dir[260];
    uint32_t n = plat::GetSystemDirectoryW(dir, 260);
    if (n == 0 || n >= 260) return {};
    return std::u16string(dir, n) + u"\\" + name;
}

}  // namespace

uint64_t PercentOf(uint64_t total, uint32_t percent) {
    return total / 100 * percent + total % 100 * percent / 100;
}

plat::CreateVssBackupComponentsFn VssApi::Creator() {
    if (state_ == State::NotLoaded) {
        state_ = State::Failed;
        std::u16string path = SystemFile(u"vssapi.dll");
        if (!path.empty()) module_.reset(plat::LoadLibraryExW(path.c_str(), 0));
        if (!module_) {
            Trace(kFile, plat::kTraceLevelError, 3, u"vssapi.dll " + Decimal(plat::GetLastError()));
            return nullptr;
        }
        for (const char* name : {"CreateVssBackupComponentsInternal",
                                 "?CreateVssBackupComponents@@YAJPEAPEAVIVssBackupComponents@@@Z",
                                 "?CreateVssBackupComponents@@YGJPAPAVIVssBackupComponents@@@Z"}) {
            create_ = reinterpret_cast<plat::CreateVssBackupComponentsFn>(plat::GetProcAddress(module_.get(), name));
            if (create_) break;
        }
        if (create_ == nullptr) {
            Trace(kFile, plat::kTraceLevelError, 4, u"no CreateVssBackupComponents");
            return nullptr;
        }
        state_ = State::Ready;
    }
    if (state_ != State::Ready) Trace(kFile, plat::kTraceLevelError, 6, u"vssapi.dll not usable");
    return create_;
}

plat::VssFreeSnapshotPropertiesFn VssApi::FreeProperties() {
    if (free_ == nullptr && module_) {
        free_ = reinterpret_cast<plat::VssFreeSnapshotPropertiesFn>(
            plat::GetProcAddress(module_.get(), "VssFreeSnapshotPropertiesInternal"));
        if (free_ == nullptr)
            free_ = reinterpret_cast<plat::VssFreeSnapshotPropertiesFn>(
                plat::GetProcAddress(module_.get(), "VssFreeSnapshotProperties"));
    }
    if (free_ == nullptr) Trace(kFile, plat::kTraceLevelError, 31, u"no VssFreeSnapshotProperties");
    return free_;
}

bool SnapshotEngine::CollectVolumes(std::vector<std::u16string>* roots) {
    roots->clear();
    uint32_t size = plat::GetLogicalDriveStringsW(0, nullptr);
    if (size == 0) return false;
    std::vector<char16_t> strings(size + 1, 0);
    uint32_t n = plat::GetLogicalDriveStringsW(size, strings.data());
    if (n == 0 || n >= size) return false;  // failed, or drives came in between
    const char16_t* p = strings.data();
    while (*p) {
        std::u16string root(p);
        p += root.size() + 1;
        if (plat::GetDriveTypeW(root.c_str()) != plat::kDriveFixed) continue;
        char16_t fs[32] = {};
        if (!plat::GetVolumeInformationW(root.c_str(), fs, 32)) continue;
        fs[31] = 0;
        if (EqualsNoCase(fs, u"NTFS")) roots->push_back(root);
    }
    return true;
}

bool SnapshotEngine::InitializeCom() {
    com_ = plat::ScopedComInit::Apartment();
    plat::HResult hr = com_.result();
    if (hr != plat::kSOk) {
        // S_FALSE too: the apartment was not ours to set up.
        com_.reset();
        Trace(kFile, plat::kTraceLevelError, 1, u"CoInitialize " + HexCode(hr));
        return false;
    }
    hr = plat::CoInitializeSecurity(-1, plat::kRpcCAuthnLevelPktPrivacy, plat::kRpcCImpLevelImpersonate,
                                    plat::kEoacDynamicCloaking);
    // Security is set once per process: an earlier engine of this run set it.
    if (hr == kRpcETooLate) return true;
    return Check(hr, 2, u"CoInitializeSecurity");
}

bool SnapshotEngine::Connect() {
    if (!InitializeCom()) return false;
    plat::CreateVssBackupComponentsFn create = vss_->Creator();
    if (create == nullptr) return false;
    return Check(create(backup_.receive()), 5, u"CreateVssBackupComponents") && backup_;
}

bool SnapshotEngine::Prepare() {
    if (!Connect()) return false;
    return Check(plat::VssInitializeForBackup(backup_.get()), 10, u"InitializeForBackup") &&
           Check(plat::VssSetContext(backup_.get(), plat::kVssCtxClientAccessible), 11, u"SetContext") &&
           Check(plat::VssSetBackupState(backup_.get(), true, false,
                                         incremental_ ? plat::kVssBtIncremental : plat::kVssBtFull, false),
                 12, u"SetBackupState");
}

bool SnapshotEngine::CreateSnapshotSet(bool incremental) {
    std::vector<std::u16string> volumes;
    if (!CollectVolumes(&volumes)) return false;
    // A set with nothing to add is not asked of VSS at all.
    if (volumes.empty()) {
        Trace(kFile, plat::kTraceLevelError, 21, u"no fixed NTFS volume");
        return false;
    }
    incremental_ = incremental;
    if (!Prepare()) return false;
    plat::Guid set{};
    if (!Check(plat::VssStartSnapshotSet(backup_.get(), &set), 20, u"StartSnapshotSet")) return false;
    StartedSet started(backup_.get());
    setId = FormatGuid(set);
    for (const std::u16string& volume : volumes) {
        plat::Guid snapshot{};
        if (!Check(plat::VssAddToSnapshotSet(backup_.get(), volume.c_str(), plat::kGuidNull, &snapshot), 22,
                   u"AddToSnapshotSet"))
            return false;
    }
    plat::HResult status = plat::kEFail;
    bool ok = false;
    {
        plat::ComPtr<plat::VssAsync> async;
        if (!Check(plat::VssDoSnapshotSet(backup_.get(), async.receive()), 23, u"DoSnapshotSet")) return false;
        ok = Check(plat::VssAsyncWait(async.get(), 0xFFFFFFFFu), 24, u"IVssAsync::Wait") &&
             Check(plat::VssAsyncQueryStatus(async.get(), &status), 25, u"IVssAsync::QueryStatus");
    }
    // Only a finished operation made the set; a cancelled one is a success
    // code but no snapshot.
    if (ok && status != plat::kVssSAsyncFinished) {
        Trace(kFile, plat::kTraceLevelError, 26, u"snapshot set status " + HexCode(status));
        ok = false;
    }
    if (!ok) return false;
    started.Made();
    QuerySet();
    return true;
}

bool SnapshotEngine::QuerySet() {
    snapshotDevices.clear();
    volumeDevices.clear();
    plat::Guid set{};
    if (!ParseGuid(setId, &set)) {
        Trace(kFile, plat::kTraceLevelError, 30, u"not a set id: " + setId);
        return false;
    }
    plat::VssFreeSnapshotPropertiesFn freeProps = vss_->FreeProperties();
    if (freeProps == nullptr) return false;
    plat::ComPtr<plat::VssEnumObject> e;
    if (!Check(plat::VssQuery(backup_.get(), plat::kGuidNull, plat::kVssObjectNone, plat::kVssObjectSnapshot,
                              e.receive()),
               32, u"Query"))
        return false;
    bool matched = false;
    bool ok = true;
    for (;;) {
        plat::VssObjectProp prop{};
        uint32_t fetched = 0;
        plat::HResult hr = plat::VssEnumNext(e.get(), 1, &prop, &fetched);
        if (plat::Failed(hr)) {
            Check(hr, 33, u"IVssEnumObject::Next");
            ok = false;
            break;
        }
        if (fetched == 0) break;
        FetchedSnapshot fetchedSnapshot(freeProps, &prop.snap);
        const plat::VssSnapshotProp& snap = prop.snap;
        if (snap.snapshotSetId == set) {
            matched = true;
            std::u16string volume = snap.originalVolumeName ? snap.originalVolumeName : u"";
            // \\?\Volume{...}\ : the device is asked without the prefix and the
            // last backslash.
            if (volume.size() > 5 && StartsWith(volume, kWin32Prefix) && volume.back() == u'\\') {
                std::u16string name = volume.substr(4, volume.size() - 5);
                char16_t target[260] = {};
                if (plat::QueryDosDeviceW(name.c_str(), target, 260) != 0) {
                    target[259] = 0;
                    volumeDevices.emplace_back(target);
                } else {
                    Trace(kFile, plat::kTraceLevelError, 34, u"QueryDosDeviceW " + name);
                }
            } else {
                Trace(kFile, plat::kTraceLevelError, 35, u"volume name not understood: " + volume);
            }
            std::u16string device = snap.snapshotDeviceObject ? snap.snapshotDeviceObject : u"";
            if (device.size() > 14 && StartsWith(device, kGlobalRoot))
                snapshotDevices.push_back(device.substr(14));
            else
                Trace(kFile, plat::kTraceLevelError, 36, u"device object not understood: " + device);
        }
    }
    return ok && matched;
}

bool SnapshotEngine::DeleteSet(const std::u16string& id) {
    plat::Guid set{};
    // An id that is no set id names no set: nothing is asked of VSS.
    if (!ParseGuid(id, &set)) {
        Trace(kFile, plat::kTraceLevelError, 40, u"not a set id: " + id);
        return false;
    }
    if (!Prepare()) return false;
    setId = id;
    QuerySet();
    int32_t deleted = 0;
    plat::Guid nonDeleted{};
    plat::HResult hr = plat::VssDeleteSnapshots(backup_.get(), set, plat::kVssObjectSnapshotSet, false, &deleted, &nonDeleted);
    if (hr == plat::kVssEObjectNotFound) return true;
    return Check(hr, 41, u"DeleteSnapshots");
}

bool SnapshotEngine::SetMaximumSize(uint32_t percent) {
    if (percent < 1 || percent > 100) return false;
    std::vector<std::u16string> volumes;
    bool collected = CollectVolumes(&volumes);
    if (!InitializeCom()) return false;
    if (!Check(plat::CoCreateInstance(plat::kClsidVssSnapshotMgmt, plat::kClsctxAll, plat::kIidIVssSnapshotMgmt,
                                      snapshotMgmt_.receiveVoid()),
               50, u"CoCreateInstance VSS coordinator"))
        return false;
    if (!Check(plat::VssGetProviderMgmtInterface(snapshotMgmt_.get(), plat::kVssSoftwareProviderId,
                                                 plat::kIidIVssDifferentialSoftwareSnapshotMgmt,
                                                 diffMgmt_.receiveVoid()),
               51, u"GetProviderMgmtInterface"))
        return false;
    if (!collected) return false;
    // Every volume must take its limit: one that did not is not protected as
    // the caller asked.
    bool all = true;
    for (const std::u16string& volume : volumes) {
        uint64_t freeToCaller = 0, total = 0, totalFree = 0;
        if (!plat::GetDiskFreeSpaceExW(volume.c_str(), &freeToCaller, &total, &totalFree)) {
            Trace(kFile, plat::kTraceLevelError, 52, u"GetDiskFreeSpaceExW " + volume);
            all = false;
            continue;
        }
        int64_t maximum = static_cast<int64_t>(PercentOf(total, percent));
        if (!Check(plat::VssChangeDiffAreaMaximumSize(diffMgmt_.get(), volume.c_str(), volume.c_str(), maximum), 53,
                   u"ChangeDiffAreaMaximumSize"))
            all = false;
    }
    return all;
}

}  // namespace sa
