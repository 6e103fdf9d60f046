// Win32 adapter of the VSS port: each operation is the one method of the
// system's interface.
#include <windows.h>
#include <vss.h>
#include <vswriter.h>
#include <vsbackup.h>
#include <vsmgmt.h>

#include <cstddef>
#include <cstring>

#include "tarv/platform/vss.h"
#include "adapt.h"

static_assert(sizeof(VSS_SNAPSHOT_PROP) == sizeof(plat::VssSnapshotProp));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_pwszSnapshotDeviceObject) ==
              offsetof(plat::VssSnapshotProp, snapshotDeviceObject));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_pwszOriginalVolumeName) ==
              offsetof(plat::VssSnapshotProp, originalVolumeName));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_ProviderId) == offsetof(plat::VssSnapshotProp, providerId));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_tsCreationTimestamp) == offsetof(plat::VssSnapshotProp, creationTimestamp));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_eStatus) == offsetof(plat::VssSnapshotProp, status));

namespace plat {
using win32::G;
using win32::W;

namespace {
IVssBackupComponents* B(VssBackupComponents* p) { return reinterpret_cast<IVssBackupComponents*>(p); }
}  // namespace

HResult VssInitializeForBackup(VssBackupComponents* bc) { return B(bc)->InitializeForBackup(nullptr); }
HResult VssSetContext(VssBackupComponents* bc, int32_t context) { return B(bc)->SetContext(context); }
HResult VssSetBackupState(VssBackupComponents* bc, bool selectComponents, bool bootable, int32_t backupType,
                          bool partialFileSupport) {
    return B(bc)->SetBackupState(selectComponents, bootable, static_cast<VSS_BACKUP_TYPE>(backupType),
                                 partialFileSupport);
}
HResult VssStartSnapshotSet(VssBackupComponents* bc, Guid* setId) {
    return B(bc)->StartSnapshotSet(reinterpret_cast<GUID*>(setId));
}
HResult VssAddToSnapshotSet(VssBackupComponents* bc, const char16_t* volume, const Guid& provider, Guid* snapshotId) {
    return B(bc)->AddToSnapshotSet(const_cast<wchar_t*>(W(volume)), G(provider), reinterpret_cast<GUID*>(snapshotId));
}
HResult VssDoSnapshotSet(VssBackupComponents* bc, VssAsync** async) {
    return B(bc)->DoSnapshotSet(reinterpret_cast<IVssAsync**>(async));
}
HResult VssAbortBackup(VssBackupComponents* bc) { return B(bc)->AbortBackup(); }
HResult VssQuery(VssBackupComponents* bc, const Guid& queriedId, int32_t queriedType, int32_t returnedType,
                 VssEnumObject** out) {
    return B(bc)->Query(G(queriedId), static_cast<VSS_OBJECT_TYPE>(queriedType),
                        static_cast<VSS_OBJECT_TYPE>(returnedType), reinterpret_cast<IVssEnumObject**>(out));
}
HResult VssDeleteSnapshots(VssBackupComponents* bc, const Guid& sourceId, int32_t sourceType, bool forceDelete,
                           int32_t* deleted, Guid* nonDeleted) {
    LONG n = 0;
    HRESULT hr = B(bc)->DeleteSnapshots(G(sourceId), static_cast<VSS_OBJECT_TYPE>(sourceType),
                                        forceDelete ? TRUE : FALSE, &n, reinterpret_cast<GUID*>(nonDeleted));
    *deleted = n;
    return hr;
}
HResult VssAsyncWait(VssAsync* async, uint32_t milliseconds) {
    return reinterpret_cast<IVssAsync*>(async)->Wait(milliseconds);
}
HResult VssAsyncQueryStatus(VssAsync* async, HResult* status) {
    HRESULT s = E_FAIL;
    HRESULT hr = reinterpret_cast<IVssAsync*>(async)->QueryStatus(&s, nullptr);
    *status = s;
    return hr;
}
HResult VssEnumNext(VssEnumObject* e, uint32_t count, VssObjectProp* props, uint32_t* fetched) {
    // One object at a time: the system asks for no more.
    *fetched = 0;
    if (count != 1) return E_INVALIDARG;
    VSS_OBJECT_PROP prop{};
    ULONG n = 0;
    HRESULT hr = reinterpret_cast<IVssEnumObject*>(e)->Next(1, &prop, &n);
    if (SUCCEEDED(hr) && n == 1) {
        props->type = prop.Type;
        std::memcpy(&props->snap, &prop.Obj.Snap, sizeof props->snap);
        *fetched = 1;
    }
    return hr;
}
HResult VssGetProviderMgmtInterface(VssSnapshotMgmt* mgmt, const Guid& providerId, const Guid& iid, void** out) {
    return reinterpret_cast<IVssSnapshotMgmt*>(mgmt)->GetProviderMgmtInterface(G(providerId), G(iid),
                                                                              reinterpret_cast<IUnknown**>(out));
}
HResult VssChangeDiffAreaMaximumSize(VssDifferentialSoftwareSnapshotMgmt* diff, const char16_t* volume,
                                     const char16_t* diffAreaVolume, int64_t maximum) {
    return reinterpret_cast<IVssDifferentialSoftwareSnapshotMgmt*>(diff)->ChangeDiffAreaMaximumSize(
        const_cast<wchar_t*>(W(volume)), const_cast<wchar_t*>(W(diffAreaVolume)), maximum);
}

}  // namespace plat
