#include "flow.h"

#include <tarv/platform/clock.h>
#include <tarv/platform/handle.h>
#include <tarv/platform/module.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/process.h>
#include <tarv/platform/services.h>

#include "cache.h"
#include "gather.h"
#include "install.h"
#include "plugin.h"
#include "release.h"
#include "text.h"

namespace zelk {
namespace {

const plat::Guid kFile{0x1B7D2C01, 0x4A6E, 0x4F11, {0x8C, 0x21, 0x5D, 0x0E, 0x61, 0x93, 0xA4, 0x08}};

constexpr char16_t kMainService[] = u"tarvservicemain";
constexpr char16_t kUpdaterService[] = u"BrimoUpdaterEx";

using TickCount64Fn = uint64_t(TARV_WINAPI*)();

// Reading the status needs no more than connecting to the service control
// manager: full access is refused to a host without administrator rights.
constexpr uint32_t kManagerAccess = plat::kScManagerConnect;

}  // namespace

uint64_t UptimeMs() {
    plat::Module* kernel = plat::GetModuleHandleW(u"kernel32");
    auto tick64 = kernel ? reinterpret_cast<TickCount64Fn>(plat::GetProcAddress(kernel, "GetTickCount64")) : nullptr;
    return tick64 ? tick64() : plat::GetTickCount();
}

bool Coherent(const ProtectionStatus* record) {
    const ProtectionEntry* entries = record->Protections.get();
    if (entries == nullptr) return true;
    const uint32_t n = record->ProtectionCount < kProtectionSlots ? record->ProtectionCount : kProtectionSlots;
    for (uint32_t i = 0; i < n; ++i)
        if ((entries[i].ProtectionID == 2 || entries[i].ProtectionID == kProtectionTelsing) && entries[i].Coherence != 1)
            return false;
    return true;
}

void MarkUnknown(ProtectionStatus* record) {
    ProtectionEntry* entries = record->Protections.get();
    if (entries == nullptr) return;
    const uint32_t n = record->ProtectionCount < kProtectionSlots ? record->ProtectionCount : kProtectionSlots;
    for (uint32_t i = 0; i < n; ++i) {
        ProtectionEntry& e = entries[i];
        if (e.Activated != 1) continue;
        e.Installed = 1;
        e.Started = 0;
        e.Activated = 0;
        e.Coherence = e.ProtectionID == 0x80000 ? 1 : 0;
        e.Requirements = 0;
    }
}

Result PollMainService() {
    plat::ScopedServiceHandle manager(plat::OpenSCManagerW(kManagerAccess));
    if (!manager) {
        Trace(kFile, 1, u"OpenSCManagerW", plat::GetLastError());
        return -1;
    }
    plat::ScopedServiceHandle service(plat::OpenServiceW(manager.get(), kMainService, plat::kServiceQueryStatus));
    if (!service) {
        const uint32_t error = plat::GetLastError();
        Trace(kFile, 2, u"OpenServiceW tarvservicemain", error);
        return error == plat::kErrorServiceDoesNotExist ? kServiceMissing : -1;
    }
    plat::ServiceStatusProcess status{};
    if (!plat::QueryServiceStatusEx(service.get(), &status)) {
        Trace(kFile, 3, u"QueryServiceStatusEx", plat::GetLastError());
        return -1;
    }
    uint32_t state = status.status.currentState;
    for (uint32_t round = 0;
         (state == plat::kServiceStartPending || state == plat::kServiceStopPending) && round < kServicePollRounds;
         ++round) {
        plat::Sleep(1000);
        if (!plat::QueryServiceStatusEx(service.get(), &status)) break;
        state = status.status.currentState;
    }
    if (state == plat::kServiceRunning) return kOk;
    return state == plat::kServiceStartPending ? kServiceStarting : kServiceStopped;
}

bool UpdaterServicePresent() {
    plat::ScopedServiceHandle manager(plat::OpenSCManagerW(kManagerAccess));
    if (!manager) return true;  // not known to be absent
    plat::ScopedServiceHandle service(plat::OpenServiceW(manager.get(), kUpdaterService, plat::kServiceQueryStatus));
    // Only a service that does not exist is absent: one this host may not
    // open is there all the same.
    return service || plat::GetLastError() != plat::kErrorServiceDoesNotExist;
}

bool RunRestartTool() {
    char16_t folder[kPathCapacity];
    if (!InstallFolderWithSlash(folder, kPathCapacity)) return false;
    // A quote inside the folder would end the quoted program name early.
    for (const char16_t* p = folder; *p; ++p)
        if (*p == u'"') {
            Trace(kFile, 4, u"install folder with a quote", 0);
            return false;
        }
    char16_t commandLine[kPathCapacity + 64];
    size_t n = 0;
    for (const char16_t* part : {u"\"", static_cast<const char16_t*>(folder), u"XAVOCU.EXE",
                                 u"\" /restartservices xavohost.exe"})
        for (; *part; ++part) commandLine[n++] = *part;
    commandLine[n] = 0;
    plat::ProcessInformation info{};
    if (!plat::CreateProcessW(commandLine, false, 0, plat::StartupInfo{0, 0}, &info)) {
        Trace(kFile, 5, u"CreateProcessW XAVOCU.EXE", plat::GetLastError());
        return false;
    }
    plat::ScopedHandle process(info.process), thread(info.thread);
    const uint32_t wait = plat::WaitForSingleObject(process.get(), kRestartToolTimeoutMs);
    uint32_t code = plat::kStillActive;
    if (wait != plat::kWaitObject0 || !plat::GetExitCodeProcess(process.get(), &code)) {
        Trace(kFile, 6, u"XAVOCU.EXE did not end", wait);
        return false;
    }
    if (code != 0) Trace(kFile, 7, u"XAVOCU.EXE exit code", code);
    return code == 0;
}

Result StatusFlow(PluginInstance* instance, ProtectionStatus* record, bool retry) {
    if (record == nullptr) return kOutOfMemory;
    const uint64_t uptime = UptimeMs();
    const bool early = uptime < kEarlyUptimeMs;
    Result code = kNoDataObjects;
    bool forceMark = false;
    bool fallback = false;
    NSZelkUtil::IVMRRVTManager* manager = UsableManager();
    if (manager == nullptr && !retry) {
        // Without a manager since the plug-in started (the agent was not up
        // yet, say), it is asked for first: restarting the agent is for data
        // objects that went missing, not for a manager never had.
        SetReady(false);
        if (ObtainManager(instance) == kOk) SetReady(true);
        manager = UsableManager();
    }
    if (manager != nullptr) {
        const Result gathered = Gather(record, manager);
        if (gathered != kOk) {
            ReleaseProtectionStatus(record);
            if (gathered != kNoDataObjects) return gathered;
        } else if (early && !Coherent(record)) {
            code = kEarly;
            fallback = true;
        } else if (retry && !Coherent(record)) {
            code = kServiceStarting;
            fallback = true;
        } else {
            WriteCache(record);
            return LocalConfigurationInForce() ? kLocalConfiguration : kOk;
        }
    }
    if (!fallback) {
        // The data objects are not available.
        if (early) {
            code = kEarly;
        } else {
            Result s = PollMainService();
            if (s == kOk) {
                uint64_t last = 0;
                if (retry) {
                    code = kNoDataObjects;
                    s = kNoDataObjects;  // fall back
                } else if (LastRestart(&last) && uptime - last < kRestartIntervalMs) {
                    Trace(kFile, 8, u"services restarted a short while ago", uptime - last);
                    code = kNoDataObjects;
                    s = kNoDataObjects;
                } else {
                    SetLastRestart(uptime);
                    if (!RunRestartTool()) {
                        code = kNoDataObjects;
                        s = kNoDataObjects;
                    } else {
                        s = PollMainService();
                        if (s == kOk) {
                            SetReady(false);
                            if (ObtainManager(instance) != kOk) {
                                code = kMachineIdLibrary;
                                s = kMachineIdLibrary;
                            } else {
                                SetReady(true);
                                return StatusFlow(instance, record, true);
                            }
                        }
                    }
                }
            }
            if (s == kServiceStopped || s == kServiceMissing || s == kServiceStarting) {
                forceMark = s != kServiceStarting && !UpdaterServicePresent();
                code = s;
            } else if (s == -1) {
                return code;  // no cache read
            }
        }
    }
    ReleaseProtectionStatus(record);
    const int cache = ReadCache(record);
    if (forceMark || (cache != kCacheRecent && !(cache == kCacheOld && code == kEarly))) MarkUnknown(record);
    return code;
}

}  // namespace zelk
