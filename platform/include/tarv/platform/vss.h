// Volume Shadow Copy Service: the methods of IVssBackupComponents, IVssAsync,
// IVssEnumObject, IVssSnapshotMgmt and IVssDifferentialSoftwareSnapshotMgmt
// the system calls, one operation per method. The creator and the property
// release come from vssapi.dll by name (module.h); their types are here.
#pragma once

#include <cstdint>

#include "tarv/platform/com.h"
#include "tarv/platform/wintypes.h"

namespace plat {

struct VssBackupComponents;
struct VssAsync;
struct VssEnumObject;
struct VssSnapshotMgmt;
struct VssDifferentialSoftwareSnapshotMgmt;

// VSS_SNAPSHOT_PROP, field for field.
struct VssSnapshotProp {
    Guid snapshotId;
    Guid snapshotSetId;
    int32_t snapshotsCount;
    char16_t* snapshotDeviceObject;
    char16_t* originalVolumeName;
    char16_t* originatingMachine;
    char16_t* serviceMachine;
    char16_t* exposedName;
    char16_t* exposedPath;
    Guid providerId;
    int32_t snapshotAttributes;
    int64_t creationTimestamp;
    int32_t status;
};
struct VssObjectProp {  // VSS_OBJECT_PROP holding a snapshot
    int32_t type;
    VssSnapshotProp snap;
};

using CreateVssBackupComponentsFn = HResult(TARV_WINAPI*)(VssBackupComponents** out);
using VssFreeSnapshotPropertiesFn = void(TARV_WINAPI*)(VssSnapshotProp* prop);

inline constexpr int32_t kVssCtxClientAccessible = 0x1D;
inline constexpr int32_t kVssBtFull = 1;
inline constexpr int32_t kVssBtIncremental = 2;
inline constexpr int32_t kVssObjectNone = 1;
inline constexpr int32_t kVssObjectSnapshotSet = 2;
inline constexpr int32_t kVssObjectSnapshot = 3;
inline constexpr HResult kVssSAsyncPending = 0x00042309;
inline constexpr HResult kVssSAsyncFinished = 0x0004230A;
inline constexpr HResult kVssSAsyncCancelled = 0x0004230B;
inline constexpr HResult kVssEObjectNotFound = static_cast<HResult>(0x80042308u);
inline constexpr HResult kVssEBadState = static_cast<HResult>(0x80042301u);
inline constexpr HResult kVssESnapshotSetInProgress = static_cast<HResult>(0x80042316u);

// The VSS coordinator's snapshot management and the software provider.
inline constexpr Guid kClsidVssSnapshotMgmt{
    0x0B5A2C52, 0x3EB9, 0x470A, {0x96, 0xE2, 0x6C, 0x6D, 0x45, 0x70, 0xE4, 0x0F}};
inline constexpr Guid kIidIVssSnapshotMgmt{
    0xFA7DF749, 0x66E7, 0x4986, {0xA2, 0x7F, 0xE2, 0xF0, 0x4A, 0xE5, 0x37, 0x72}};
inline constexpr Guid kIidIVssDifferentialSoftwareSnapshotMgmt{
    0x214A0F28, 0xB737, 0x4026, {0xB8, 0x47, 0x4F, 0x9E, 0x37, 0xD7, 0x95, 0x29}};
inline constexpr Guid kVssSoftwareProviderId{
    0xB5946137, 0x7B9F, 0x4925, {0xAF, 0x80, 0x51, 0xAB, 0xD6, 0x0B, 0x20, 0xD5}};

// IVssBackupComponents
HResult VssInitializeForBackup(VssBackupComponents* bc);  // no document
HResult VssSetContext(VssBackupComponents* bc, int32_t context);
HResult VssSetBackupState(VssBackupComponents* bc, bool selectComponents,
                          bool backupBootableSystemState, int32_t backupType,
                          bool partialFileSupport);
HResult VssStartSnapshotSet(VssBackupComponents* bc, Guid* setId);
HResult VssAddToSnapshotSet(VssBackupComponents* bc, const char16_t* volume, const Guid& provider,
                            Guid* snapshotId);
HResult VssDoSnapshotSet(VssBackupComponents* bc, VssAsync** async);
// Ends a set begun by StartSnapshotSet that DoSnapshotSet did not make;
// ignored when nothing is under way.
HResult VssAbortBackup(VssBackupComponents* bc);
HResult VssQuery(VssBackupComponents* bc, const Guid& queriedId, int32_t queriedType,
                 int32_t returnedType, VssEnumObject** out);
HResult VssDeleteSnapshots(VssBackupComponents* bc, const Guid& sourceId, int32_t sourceType,
                           bool forceDelete, int32_t* deleted, Guid* nonDeleted);
// IVssAsync
HResult VssAsyncWait(VssAsync* async, uint32_t milliseconds);
HResult VssAsyncQueryStatus(VssAsync* async, HResult* status);
// IVssEnumObject
HResult VssEnumNext(VssEnumObject* e, uint32_t count, VssObjectProp* props, uint32_t* fetched);
// IVssSnapshotMgmt
HResult VssGetProviderMgmtInterface(VssSnapshotMgmt* mgmt, const Guid& providerId, const Guid& iid,
                                    void** out);
// IVssDifferentialSoftwareSnapshotMgmt
HResult VssChangeDiffAreaMaximumSize(VssDifferentialSoftwareSnapshotMgmt* diff,
                                     const char16_t* volume, const char16_t* diffAreaVolume,
                                     int64_t maximum);

}  // namespace plat
