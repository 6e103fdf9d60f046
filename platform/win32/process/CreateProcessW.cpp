// Win32 adapter of the process, command-line and token port: CreateProcessW.
#include <windows.h>

#include "tarv/platform/process.h"
#include "adapt.h"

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

}  // namespace plat
