// "/safeboot" and "/protectService": the product's services and programs.
#include <cstdio>

#include "sysaction.h"
#include "text.h"
#include "trace.h"
#include "tarv/platform/clock.h"
#include "tarv/platform/file.h"
#include "tarv/platform/module.h"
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

// True when started or already running; *error is the failing call's code.
bool StartNamedService(const char16_t* name, uint32_t* error) {
    *error = 0;
    plat::ScHandle* manager = plat::OpenSCManagerW(plat::kScManagerAllAccess);
    if (manager == nullptr) {
        *error = plat::GetLastError();
        return false;
    }
    bool ok = false;
    plat::ScHandle* service = plat::OpenServiceW(manager, name, plat::kServiceAllAccess);
    if (service == nullptr) {
        *error = plat::GetLastError();
    } else {
        ok = plat::StartServiceW(service);
        if (!ok) {
            *error = plat::GetLastError();
            ok = *error == plat::kErrorServiceAlreadyRunning;
        }
        plat::CloseServiceHandle(service);
    }
    plat::CloseServiceHandle(manager);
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
    if (wait) plat::WaitForSingleObject(info.process, plat::kInfinite);
    plat::CloseHandle(info.thread);
    plat::CloseHandle(info.process);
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
    plat::Handle token = nullptr;
    if (!plat::OpenProcessToken(plat::kTokenAdjustPrivileges, &token)) return false;
    plat::Luid luid{};
    bool ok = plat::LookupPrivilegeValueW(u"SeDebugPrivilege", &luid) &&
              plat::AdjustTokenPrivileges(token, luid, on ? plat::kSePrivilegeEnabled : 0);
    if (ok && plat::GetLastError() == plat::kErrorNotAllAssigned) {
        Trace(kFile, plat::kTraceLevelError, 3, u"SeDebugPrivilege not held");
        ok = false;
    }
    plat::CloseHandle(token);
    return ok;
}

bool IsHostRunning() {
    uint32_t ids[1024];
    uint32_t bytes = 0;
    if (!plat::EnumProcesses(ids, sizeof ids, &bytes)) return false;
    uint32_t count = bytes / sizeof(uint32_t);
    if (count > 1024) count = 1024;
    for (uint32_t i = 0; i < count; ++i) {
        if (ids[i] == 0) continue;
        plat::Handle process =
            plat::OpenProcess(plat::kProcessQueryLimitedInformation | plat::kProcessVmRead, false, ids[i]);
        if (process == nullptr)
            process = plat::OpenProcess(plat::kProcessQueryInformation | plat::kProcessVmRead, false, ids[i]);
        if (process == nullptr) continue;
        char16_t name[256];
        uint32_t n = plat::GetModuleBaseNameW(process, name, 256);
        plat::CloseHandle(process);
        if (n > 0 && n <= 256 && EqualsNoCase(std::u16string_view(name, n), u"XAVOHost.exe")) return true;
    }
    return false;
}

// Stops the main service; false when the command must end here.
bool StopMainService() {
    plat::ScHandle* manager = plat::OpenSCManagerW(plat::kScManagerConnect);
    if (manager == nullptr) return false;
    bool ok = false;
    plat::ScHandle* service = plat::OpenServiceW(manager, kMainService, plat::kServiceAllAccess);
    if (service == nullptr) {
        ok = plat::GetLastError() == plat::kErrorServiceDoesNotExist;
    } else {
        plat::ServiceStatus status{};
        if (plat::QueryServiceStatus(service, &status)) {
            ok = true;
            if (status.currentState != plat::kServiceStopped) {
                uint32_t asked = plat::GetTickCount();
                ok = plat::ControlService(service, plat::kServiceControlStop, &status);
                while (ok && status.currentState != plat::kServiceStopped) {
                    plat::Sleep(1000);
                    ok = plat::QueryServiceStatus(service, &status);
                    if (ok && status.currentState != plat::kServiceStopped &&
                        plat::GetTickCount() - asked > kStopWaitMs) {
                        Trace(kFile, plat::kTraceLevelError, 4, u"service did not stop");
                        ok = false;
                    }
                }
            }
        }
        plat::CloseServiceHandle(service);
    }
    plat::CloseServiceHandle(manager);
    return ok;
}

}  // namespace

void SafeBootCommand() {
    for (const char16_t* key : {u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\TarvServiceMain",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\WIXTService",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\TarvServiceMain",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\WIXTService"}) {
        plat::RegKey* h = nullptr;
        if (plat::RegCreateKeyExW(plat::kHkeyLocalMachine, key, plat::kRegOptionNonVolatile,
                                  plat::kKeyRead | plat::kKeyWrite, &h, nullptr) == 0) {
            static const char16_t kValue[] = u"Service";
            plat::RegSetValueExW(h, nullptr, plat::kRegSz, kValue, sizeof kValue);
            plat::RegCloseKey(h);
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
