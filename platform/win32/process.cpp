// Win32 adapter of the process, command-line and token port.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include "tarv/platform/process.h"
#include "adapt.h"

static_assert(sizeof(LUID) == sizeof(plat::Luid));

namespace plat {
using win32::W;

bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags, const StartupInfo& startup,
                    ProcessInformation* info) {
    return CreateProcessW(nullptr, commandLine, inheritHandles, creationFlags, nullptr, startup, info);
}
bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    uint32_t creationFlags, const char16_t* environment, const StartupInfo& startup,
                    ProcessInformation* info) {
    // STARTUPINFOEXW is a STARTUPINFOW followed by the attribute list.
    struct {
        STARTUPINFOW si;
        void* attributeList;
    } six{};
    const bool extended = (creationFlags & kExtendedStartupInfoPresent) != 0;
    six.si.cb = extended ? sizeof six : sizeof six.si;
    six.si.dwFlags = startup.flags;
    six.si.wShowWindow = startup.showWindow;
    six.attributeList = startup.attributeList;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(W(applicationName), W(commandLine), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                          creationFlags, const_cast<char16_t*>(environment), nullptr, &six.si, &pi))
        return false;
    *info = ProcessInformation{pi.hProcess, pi.hThread, pi.dwProcessId, pi.dwThreadId};
    return true;
}
char16_t* GetEnvironmentStringsW() { return reinterpret_cast<char16_t*>(::GetEnvironmentStringsW()); }
bool FreeEnvironmentStringsW(char16_t* block) { return ::FreeEnvironmentStringsW(W(block)) != FALSE; }
uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }
Handle GetCurrentProcess() { return ::GetCurrentProcess(); }
bool GetExitCodeProcess(Handle process, uint32_t* exitCode) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return false;
    *exitCode = code;
    return true;
}
bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) {
    DWORD n = 0;
    BOOL ok = ::EnumProcesses(reinterpret_cast<DWORD*>(ids), bytes, &n);
    *bytesReturned = n;
    return ok != FALSE;
}
Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) {
    return ::OpenProcess(access, inherit ? TRUE : FALSE, pid);
}
uint32_t GetModuleBaseNameW(Handle process, char16_t* buffer, uint32_t size) {
    return ::GetModuleBaseNameW(process, nullptr, W(buffer), size);
}
const char16_t* GetCommandLineW() { return reinterpret_cast<const char16_t*>(::GetCommandLineW()); }
char16_t** CommandLineToArgvW(const char16_t* commandLine, int* argc) {
    return reinterpret_cast<char16_t**>(::CommandLineToArgvW(W(commandLine), argc));
}
void LocalFree(void* p) { ::LocalFree(p); }
bool OpenProcessToken(uint32_t access, Handle* token) {
    return ::OpenProcessToken(::GetCurrentProcess(), access, token) != FALSE;
}
bool LookupPrivilegeValueW(const char16_t* name, Luid* luid) {
    return ::LookupPrivilegeValueW(nullptr, W(name), reinterpret_cast<LUID*>(luid)) != FALSE;
}
bool AdjustTokenPrivileges(Handle token, const Luid& luid, uint32_t attributes) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Luid.LowPart = luid.lowPart;
    tp.Privileges[0].Luid.HighPart = luid.highPart;
    tp.Privileges[0].Attributes = attributes;
    return ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) != FALSE;
}

}  // namespace plat
