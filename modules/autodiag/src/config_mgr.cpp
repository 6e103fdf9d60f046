// CModDovazCfgMgr's answers to the host's configuration: the module's own
// items, what their writes do to the module, the watched items of other
// modules and the probes over them.
#include <new>

#include <tarv/framework/values.h>

#include "guest.h"
#include "periphery.h"
#include "report_file.h"
#include "sink.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0x75B7F781, 0x240F, 0x47BA,
                                     {0x9A, 0x2F, 0xEF, 0xF1, 0x7F, 0x53, 0x5D, 0x5C}};

constexpr int32_t kAnyProfile = -2;

// Watched items of other modules, in the order the host is given them.
constexpr uint32_t kCfgFirewallPolicy = 0x4012054;
constexpr uint32_t kCfgFirewallModuleSetting = 0x4009921;
constexpr uint32_t kWatchedItems[] = {kCfgFirewallPolicy, kCfgFirewallModuleSetting, kCfgFirewallEnabled,
                                      kCfgLastScanTime,   kCfgLastUpdateHigh,        kCfgLastUpdateLow,
                                      kCfgAntivirusDisabled};

// Every second update-time notice rewrites the report file; module-wide.
volatile int32_t g_updateTimeToggle = 0;

bool Load(const bool* flag) { return __atomic_load_n(flag, __ATOMIC_SEQ_CST); }
void Set(bool* flag, bool value) { __atomic_store_n(flag, value, __ATOMIC_SEQ_CST); }

// The written value as a bool, read into a holder that starts at what the
// flag holds: a value of another type copies nothing and changes nothing.
bool WrittenBool(ITarvSerializable* value, bool current) {
    TarvLocalValue<bool> holder{current};
    if (value != nullptr) {
        holder.CopyFrom(value);
    }
    return holder.Value();
}

}  // namespace

TarvResult CModDovazCfgMgr::SetValue(int32_t batch, int32_t profile, uint32_t itemId,
                                     ITarvSerializable* value) {
    CGatePass pass(Gate());
    if (!pass) {
        return TARV_E_FAIL;
    }
    try {
        TarvResult result = 0;
        if (itemId != kCfgServiceStopping) {
            result = IConfigurableImpl::SetValue(batch, profile, itemId, value);
            if (result < 0) {
                // The store refused it: the module does not act on a value it never took.
                TraceError(kTraceSource, 1, u"configuration: write refused by the host store",
                           itemId);
                return result;
            }
        }
        if (profile == 0 || profile == kAnyProfile) {
            ApplyWrite(batch, itemId, value);
        }
        return result;
    } catch (...) {
        return TARV_E_OUTOFMEMORY;
    }
}

void CModDovazCfgMgr::ApplyWrite(int32_t batch, uint32_t itemId, ITarvSerializable* value) {
    switch (itemId) {
        case kCfgSecurityCenter: {
            const bool was = Load(&scIntegration_);
            const bool now = WrittenBool(value, was);
            TraceInfo(kTraceSource, 2, u"configuration: security center integration written", now);
            if (now != was) {
                Set(&scIntegration_, now);
                StartSecurityCenterThread(false);
            }
            break;
        }
        case kCfgServiceStopping: {
            volatile int32_t& stopping = Module().serviceStopping;
            const bool now = WrittenBool(value, __atomic_load_n(&stopping, __ATOMIC_SEQ_CST) != 0);
            TraceInfo(kTraceSource, 3, u"configuration: service stopping written", now);
            __atomic_store_n(&stopping, now ? 1 : 0, __ATOMIC_SEQ_CST);
            break;
        }
        case kCfgFirewallAtBoot:
            Set(&fwControlAtBoot_, WrittenBool(value, Load(&fwControlAtBoot_)));
            break;
        case kCfgMemoryLimitActive:
        case kCfgMemoryLimitSize:
        case kCfgMemoryLimitInterval:
            if (batch == 0) {
                Periphery().ReloadMemoryLimits();
            } else {
                Set(&memoryLimitsChanged_, true);
            }
            break;
        default:
            break;
    }
}

TarvResult CModDovazCfgMgr::EndUpdate(int32_t batch) {
    CGatePass pass(Gate());
    if (!pass) {
        return TARV_E_FAIL;
    }
    const TarvResult result = IConfigurableImpl::EndUpdate(batch);
    if (__atomic_exchange_n(&memoryLimitsChanged_, false, __ATOMIC_SEQ_CST)) {
        Periphery().ReloadMemoryLimits();
    }
    return result;
}

TarvResult CModDovazCfgMgr::GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) {
    CGatePass pass(Gate());
    if (!pass) {
        return TARV_E_FAIL;
    }
    if (itemId == kCfgServiceStopping) {
        if (out == nullptr) {
            return TARV_E_INVALIDARG;
        }
        TarvLocalValue<bool> stopping{__atomic_load_n(&Module().serviceStopping, __ATOMIC_SEQ_CST) != 0};
        out->CopyFrom(&stopping);
        return 0;
    }
    return IConfigurableImpl::GetValue(profile, itemId, out);
}

TarvResult CModDovazCfgMgr::GetWatchedIds(IList<uint32_t>* sink) {
    CGatePass pass(Gate());
    if (!pass) {
        return TARV_E_FAIL;
    }
    return Append(sink, kWatchedItems);
}

TarvResult CModDovazCfgMgr::ResetProfile(int32_t) { return 0; }

TarvResult CModDovazCfgMgr::CopyProfile(int32_t, int32_t) { return 0; }

TarvResult CModDovazCfgMgr::OnItemChanged(int32_t profile, uint32_t itemId, uint32_t) {
    CGatePass pass(Gate());
    if (!pass) {
        return TARV_E_FAIL;
    }
    try {
        if (itemId == kCfgLastScanTime) {
            CManagerRef manager;
            if (manager) Periphery().WriteDiagnosticFile(*manager);
        } else if (itemId == kCfgLastUpdateHigh || itemId == kCfgLastUpdateLow) {
            // Both halves of one update change: the file is written once, on the second.
            if (plat::InterlockedCompareExchange(&g_updateTimeToggle, 0, 1) == 1) {
                CManagerRef manager;
                if (manager) Periphery().WriteDiagnosticFile(*manager);
            } else {
                plat::InterlockedExchange(&g_updateTimeToggle, 1);
            }
        } else if (profile == 0 || profile == kAnyProfile) {
            const bool firewallBefore = FirewallPresent();
            if (ProbeFirewall() != firewallBefore) {
                StartSecurityCenterThread(true);
            } else {
                const bool antivirusBefore = AntivirusPresent();
                if (ProbeAntivirus() != antivirusBefore) {
                    StartSecurityCenterThread(true);
                }
            }
        }
    } catch (...) {
    }
    return 0;
}

bool CModDovazCfgMgr::ReadBool(uint32_t itemId, bool* out) {
    const TarvResult result = ReadConfigBool(transport_.Get(), 0, itemId, out);
    if (result < 0) {
        TraceInfo(kTraceSource, 4, u"configuration: item unreadable", itemId);
        return false;
    }
    return true;
}

bool CModDovazCfgMgr::ProbeFirewall() {
    bool policy = false;
    bool setting = false;
    bool enabled = false;
    const bool policyRead = ReadBool(kCfgFirewallPolicy, &policy);
    const bool settingRead = ReadBool(kCfgFirewallModuleSetting, &setting);
    const bool enabledRead = ReadBool(kCfgFirewallEnabled, &enabled);
    const bool present =
        policyRead && policy && settingRead && enabledRead && (!setting || enabled);
    Set(&fwPresent_, present);
    return present;
}

bool CModDovazCfgMgr::ProbeAntivirus() {
    bool disabled = false;
    const bool present = !(ReadBool(kCfgAntivirusDisabled, &disabled) && disabled);
    Set(&avPresent_, present);
    return present;
}

bool CModDovazCfgMgr::ReadMemoryLimits(bool* active, uint32_t* sizeMiB, uint32_t* intervalSeconds) {
    IConfigurable* delegate = GetDelegate();
    if (delegate == nullptr || active == nullptr || sizeMiB == nullptr || intervalSeconds == nullptr) {
        return false;
    }
    TarvLocalValue<bool> activeValue{*active};
    if (delegate->GetValue(0, kCfgMemoryLimitActive, &activeValue) < 0) {
        TraceInfo(kTraceSource, 5, u"configuration: memory limit switch unreadable");
        return false;
    }
    *active = activeValue.Value();
    TarvLocalValue<uint32_t> size{*sizeMiB};
    if (delegate->GetValue(0, kCfgMemoryLimitSize, &size) >= 0) {
        *sizeMiB = size.Value();
    } else {
        TraceInfo(kTraceSource, 6, u"configuration: memory limit size unreadable");
    }
    TarvLocalValue<uint32_t> interval{*intervalSeconds};
    if (delegate->GetValue(0, kCfgMemoryLimitInterval, &interval) >= 0) {
        *intervalSeconds = interval.Value();
    } else {
        TraceInfo(kTraceSource, 7, u"configuration: memory limit interval unreadable");
    }
    return true;
}

TarvResult CModDovazCfgMgr::WriteBool(IConfigurable* target, uint32_t itemId, bool value) {
    if (target == nullptr) {
        return TARV_E_NULLOBJECT;
    }
    auto* written = new (std::nothrow) CSimpleSerializable<bool>(value);
    if (written == nullptr) {
        return TARV_E_OUTOFMEMORY;
    }
    const TarvResult result = target->SetValue(0, 0, itemId, written);
    written->Release();
    if (result < 0) {
        TraceError(kTraceSource, 8, u"configuration: write failed", itemId);
    }
    return result;
}

void CModDovazCfgMgr::StartSecurityCenterThread(bool refreshAfterwards) {
    CManagerRef manager;
    if (manager) {
        manager->StartSecurityCenterThread(refreshAfterwards);
    }
}

}  // namespace autodiag
