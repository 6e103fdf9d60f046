// "/safeboot" and "/protectService": the product's services and programs.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "sysaction.h"
#include "text.h"
#include "trace.h"
#include "tarv/platform/clock.h"
#include "tarv/platform/file.h"
#include "tarv/platform/module.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/process.h"
#include "tarv/platform/registry.h"
#include "tarv/platform/services.h"
#include "tarv/platform/shell.h"
#include "tarv/platform/sync.h"

namespace sa {
namespace {

constexpr plat::Guid kFile{0x1C0E7B25, 0x5D3A, 0x4E1F, {0x8B, 0x02, 0x61, 0x9A, 0x44, 0x0D, 0x3E, 0x15}};
constexpr char16_t kMainService[] = u"TarvServiceMain";
constexpr char16_t kAgentService[] = u"WIXTService";
constexpr uint32_t kStopWaitMs = 30000;
constexpr uint32_t kHostPasses = 60;
constexpr size_t kFirstProcessIds = 1024;
constexpr size_t kMostProcessIds = size_t{1} << 22;  // far above any process table

// True when started or already running; *error is the failing call's code.
bool StartNamedService(const char16_t* name, uint32_t* error) {
    *error = 0;
    bool ok = false;
    {
        plat::ScopedServiceHandle manager(plat::OpenSCManagerW(plat::kScManagerAllAccess));
        if (!manager) {
            *error = plat::GetLastError();
            return false;
        }
        plat::ScopedServiceHandle service(plat::OpenServiceW(manager.get(), name, plat::kServiceAllAccess));
        if (!service) {
            *error = plat::GetLastError();
        } else {
            ok = plat::StartServiceW(service.get());
            if (!ok) {
                *error = plat::GetLastError();
                ok = *error == plat::kErrorServiceAlreadyRunning;
            }
        }
    }
    if (!ok) Trace(kFile, plat::kTraceLevelError, 1, std::u16string(name) + u" not started " + Decimal(*error));
    return ok;
}

bool RunProgram(const std::u16string& commandLine, bool wait, uint32_t* error) {
    *error = 0;
    std::u16string line = commandLine;  // CreateProcessW may write to it
    plat::StartupInfo startup{plat::kStartfUseShowWindow, plat::kSwHide};
    plat::ProcessInformation info{};
    if (!plat::CreateProcessW(line.data(), false, plat::kNormalPriorityClass, startup, &info)) {
        *error = plat::GetLastError();
        Trace(kFile, plat::kTraceLevelError, 2, commandLine + u" not started " + Decimal(*error));
        return false;
    }
    plat::ScopedHandle process(info.process);
    plat::ScopedHandle thread(info.thread);
    if (wait) plat::WaitForSingleObject(process.get(), plat::kInfinite);
    return true;
}

// This program's folder with its last backslash; false when the path cannot
// be had whole (a cut path would name another folder).
bool ProgramFolder(std::u16string* folder) {
    char16_t path[260];
    uint32_t n = plat::GetModuleFileNameW(path, 260);
    if (n == 0 || n >= 260) return false;
    std::u16string text(path, n);
    size_t slash = text.rfind(u'\\');
    if (slash == std::u16string::npos) return false;
    *folder = text.substr(0, slash + 1);
    return true;
}

std::u16string Quoted(const std::u16string& folder, const char16_t* file) {
    return u"\"" + folder + file + u"\"";
}

void ShowError(const char* format, uint32_t error) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(error));
    std::u16string wide = Widen(text);
    plat::MessageBoxW(wide.c_str(), u"BIRQSysAction", plat::kMbIconError);
}

bool SetDebugPrivilege(bool on) {
    plat::ScopedHandle token;
    if (!plat::OpenProcessToken(plat::kTokenAdjustPrivileges, token.receive())) return false;
    plat::Luid luid{};
    bool ok = plat::LookupPrivilegeValueW(u"SeDebugPrivilege", &luid) &&
              plat::AdjustTokenPrivileges(token.get(), luid, on ? plat::kSePrivilegeEnabled : 0);
    if (ok && plat::GetLastError() == plat::kErrorNotAllAssigned) {
        Trace(kFile, plat::kTraceLevelError, 3, u"SeDebugPrivilege not held");
        ok = false;
    }
    return ok;
}

// The ids of every process. EnumProcesses cannot tell a full list from a cut
// one, so the list grows until a pass leaves room over: on a busy machine the
// host must not be missed.
bool ProcessIds(std::vector<uint32_t>* ids) {
    for (size_t count = kFirstProcessIds;; count *= 2) {
        ids->assign(count, 0);
        const auto bytes = static_cast<uint32_t>(count * sizeof(uint32_t));
        uint32_t returned = 0;
        if (!plat::EnumProcesses(ids->data(), bytes, &returned)) return false;
        if (returned < bytes || count >= kMostProcessIds) {
            ids->resize(std::min<size_t>(returned / sizeof(uint32_t), count));
            return true;
        }
    }
}

bool IsHostRunning() {
    std::vector<uint32_t> ids;
    if (!ProcessIds(&ids)) return false;
    for (uint32_t id : ids) {
        if (id == 0) continue;
        plat::ScopedHandle process(
            plat::OpenProcess(plat::kProcessQueryLimitedInformation | plat::kProcessVmRead, false, id));
        if (!process)
            process.reset(plat::OpenProcess(plat::kProcessQueryInformation | plat::kProcessVmRead, false, id));
        if (!process) continue;
        char16_t name[256];
        uint32_t n = plat::GetModuleBaseNameW(process.get(), name, 256);
        if (n > 0 && n <= 256 && EqualsNoCase(std::u16string_view(name, n), u"XAVOHost.exe")) return true;
    }
    return false;
}

// Stops the main service; false when the command must end here.
bool StopMainService() {
    plat::ScopedServiceHandle manager(plat::OpenSCManagerW(plat::kScManagerConnect));
    if (!manager) return false;
    plat::ScopedServiceHandle service(plat::OpenServiceW(manager.get(), kMainService, plat::kServiceAllAccess));
    if (!service) return plat::GetLastError() == plat::kErrorServiceDoesNotExist;
    plat::ServiceStatus status{};
    if (!plat::QueryServiceStatus(service.get(), &status)) return false;
    if (status.currentState == plat::kServiceStopped) return true;
    uint32_t asked = plat::GetTickCount();
    if (!plat::ControlService(service.get(), plat::kServiceControlStop, &status)) {
        // The service may have got there on its own since the query: ending
        // here would leave it stopped with no restart.
        const uint32_t error = plat::GetLastError();
        if (error == plat::kErrorServiceNotActive) return true;
        if (error != plat::kErrorServiceCannotAcceptCtrl) return false;
        // Refused while pending: only a stop under way is waited for.
        if (!plat::QueryServiceStatus(service.get(), &status)) return false;
        if (status.currentState != plat::kServiceStopped && status.currentState != plat::kServiceStopPending) {
            Trace(kFile, plat::kTraceLevelError, 5, u"service cannot take the stop in state " +
                                                        Decimal(status.currentState));
            return false;
        }
    }
    while (status.currentState != plat::kServiceStopped) {
        plat::Sleep(1000);
        if (!plat::QueryServiceStatus(service.get(), &status)) return false;
        if (status.currentState != plat::kServiceStopped && plat::GetTickCount() - asked > kStopWaitMs) {
            Trace(kFile, plat::kTraceLevelError, 4, u"service did not stop");
            return false;
        }
    }
    return true;
}

}  // namespace

void SafeBootCommand() {
    for (const char16_t* key : {u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\TarvServiceMain",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\WIXTService",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\TarvServiceMain",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\WIXTService"}) {
        plat::ScopedRegKey h;
        if (plat::RegCreateKeyExW(plat::kHkeyLocalMachine, key, plat::kRegOptionNonVolatile,
                                  plat::kKeyRead | plat::kKeyWrite, h.receive(), nullptr) == 0) {
            static const char16_t kValue[] = u"Service";
            plat::RegSetValueExW(h.get(), nullptr, plat::kRegSz, kValue, sizeof kValue);
        }
    }
    uint32_t error = 0;
    if (!StartNamedService(kMainService, &error) || !StartNamedService(kAgentService, &error)) {
        ShowError("Error %d starting services", error);
        return;
    }
    std::u16string folder;
    if (!ProgramFolder(&folder)) return;
    if (!RunProgram(Quoted(folder, u"WIXTMain.exe") + u" /LaunchSysTray", false, &error) ||
        !RunProgram(Quoted(folder, u"DAVRMain.exe"), false, &error))
        ShowError("Error %d starting console", error);
}

void ProtectServiceCommand() {
    if (!StopMainService()) return;
    std::u16string folder;
    uint32_t error = 0;
    if (ProgramFolder(&folder)) RunProgram(Quoted(folder, u"XAVOHost.exe") + u" /Protect", true, &error);
    SetDebugPrivilege(true);
    for (uint32_t pass = 0; pass < kHostPasses && IsHostRunning(); ++pass) plat::Sleep(1000);
    SetDebugPrivilege(false);
    StartNamedService(kMainService, &error);
}

}  // namespace sa
