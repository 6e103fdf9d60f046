// CXAVOModCtrlConsts: the configurable of component 0x4009700. It answers
// reads of values that describe the machine, the host process and the
// installed product: the host's start-up values and VERSION.INI's, kept
// from creation; clocks, a reference clock a caller may set once it knows a
// trusted time, the machine id, registry facts, folders, the host name and
// process counters, computed on every read. Only the reference time can be
// written; the profile plays no part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarv/agent/config_items.h>
#include <tarv/agent/host.h>
#include <tarv/framework/config.h>
#include <tarv/framework/lock.h>
#include <tarv/platform/systemtime.h>

#include "configurable_base.h"

namespace ctrlcfg {

namespace item {
inline constexpr uint32_t kBuildDate = 0x400970Cu;
inline constexpr uint32_t kReferenceByWallClock = 0x400971Bu;
inline constexpr uint32_t kReferenceBySteadyClock = 0x400971Cu;
inline constexpr uint32_t kPrivateBytes = 0x4009723u;
inline constexpr uint32_t kPeakPagefile = 0x4009724u;
inline constexpr uint32_t kPeakWorkingSet = 0x4009726u;
inline constexpr uint32_t kPageFaults = 0x4009727u;
inline constexpr uint32_t kHandles = 0x4009729u;
inline constexpr uint32_t kReferenceNanoseconds = 0x400972Au;
inline constexpr uint32_t kSteadyNanoseconds = 0x400972Bu;
}  // namespace item

// The 23 computed ids, in the order EnumerateIds lists them.
inline constexpr uint32_t kComputedConstants[] = {
    kCfgMachineId,         kCfgUtcNow,
    kCfgSteadyMilliseconds, kCfgOobeComplete,
    kCfgMachineGuid,       kCfgManagementMode,
    kCfgDataFolder,        kCfgInstallFolder,
    kCfgReferenceTime,     item::kReferenceByWallClock,
    item::kReferenceBySteadyClock, kCfgHostName,
    item::kPrivateBytes,   item::kPeakPagefile,
    kCfgWorkingSet,        item::kPeakWorkingSet,
    item::kPageFaults,     kCfgThreads,
    item::kHandles,        item::kReferenceNanoseconds,
    item::kSteadyNanoseconds, kCfgCleanBoot,
    kCfgHostUptime};

class CXAVOModCtrlConsts final : public CModuleConfigurable {
public:
    // Keeps the host's start-up values (when the host offers them), the
    // constants 4 and 2 and the values of VERSION.INI in the install folder.
    // Null when no memory is left.
    static CXAVOModCtrlConsts* Create(ITarvHost* host);

    uint32_t GetId() override { return COMPONENT_CONFIG_CONSTANTS; }
    TarvResult EnumerateIds(IList<uint32_t>* sink) override;
    TarvResult BeginUpdate(int32_t) override { return 0; }
    TarvResult EndUpdate(int32_t) override { return 0; }
    TarvResult SetValue(int32_t batch, int32_t profile, uint32_t itemId,
                        ITarvSerializable* value) override;
    TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override;
    TarvResult ResetProfile(int32_t) override { return 0; }
    TarvResult CopyProfile(int32_t, int32_t) override { return 0; }
    TarvResult RemoveProfile(int32_t) override { return 0; }
    CTRLCFG_DELETING_DESTRUCTOR(CXAVOModCtrlConsts)

    // Ids of the values kept from creation, in the order they were kept.
    std::vector<uint32_t> StoredIds() const;

private:
    CXAVOModCtrlConsts() = default;
    ~CXAVOModCtrlConsts();

    // Keeps value (adopted) under id, replacing one kept before.
    void Keep(uint32_t id, ITarvSerializable* value);
    ITarvSerializable* Stored(uint32_t id) const;
    TarvResult DoSetValue(uint32_t itemId, ITarvSerializable* value);
    TarvResult DoGetValue(uint32_t itemId, ITarvSerializable* out);
    TarvResult ReadMachineId(ITarvSerializable* out);
    TarvResult ReadReference(uint32_t itemId, ITarvSerializable* out);
    bool BuildSeconds(int64_t* seconds) const;

    struct Entry {
        uint32_t id;
        ITarvSerializable* value;  // counted
    };
    std::vector<Entry> stored_;  // fixed after creation

    CLock machineIdLock_;
    std::u16string machineId_ TARV_GUARDED_BY(machineIdLock_);  // empty until found

    // The reference time (0: not set) and the clocks when it was set, read
    // and written together.
    CLock referenceLock_;
    int64_t reference_ TARV_GUARDED_BY(referenceLock_) = 0;
    int64_t wallAtSet_ TARV_GUARDED_BY(referenceLock_) = 0;
    uint64_t steadyNsAtSet_ TARV_GUARDED_BY(referenceLock_) = 0;
    uint64_t steadyMsAtSet_ TARV_GUARDED_BY(referenceLock_) = 0;
};

// The steady clock (the performance counter), in ns.
uint64_t SteadyNanoseconds();

// BUILD_DATE as the C library's sscanf reads it with
// "%2hd/%2hd/%4hd %hd:%hd:%hd" (day, month, year, hour, minute, second): all
// six fields or false. The fields are not checked.
bool ParseBuildDate(std::string_view text, plat::SystemTime* out);

// The module-wide folder caches and the OOBEComplete lookup are kept for the
// life of the process; tests of the module's inside start each case from a
// process that has looked nothing up.
void ForgetConstantCaches();

}  // namespace ctrlcfg
