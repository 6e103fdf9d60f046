// Processes, their enumeration, the command line, tokens and privileges, as
// CreateProcessW, EnumProcesses, AdjustTokenPrivileges and their kin behave.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarv/platform/handle.h"

namespace plat {

inline constexpr uint32_t kNormalPriorityClass = 0x20;
inline constexpr uint32_t kStartfUseShowWindow = 0x1;
inline constexpr uint16_t kSwHide = 0;

inline constexpr uint32_t kProcessQueryInformation = 0x0400;
inline constexpr uint32_t kProcessQueryLimitedInformation = 0x1000;
inline constexpr uint32_t kProcessVmRead = 0x0010;

inline constexpr uint32_t kTokenQuery = 0x0008;
inline constexpr uint32_t kTokenAdjustPrivileges = 0x0020;
// What the generic rights (wintypes.h) grant on a token.
inline constexpr uint32_t kTokenRead = 0x20008;
inline constexpr uint32_t kTokenWrite = 0x200E0;
inline constexpr uint32_t kTokenExecute = 0x20000;
inline constexpr uint32_t kTokenAllAccess = 0xF01FF;
inline constexpr uint32_t kSePrivilegeEnabled = 0x2;

struct StartupInfo {  // the fields of STARTUPINFOW the system sets
    uint32_t flags;
    uint16_t showWindow;
    // With kExtendedStartupInfoPresent: the STARTUPINFOEXW's attribute list.
    void* attributeList = nullptr;
};
struct ProcessInformation {
    Handle process;
    Handle thread;
    uint32_t processId;
    uint32_t threadId;
};

// CreateProcessW(no application name, commandLine (may be modified), no
// security attributes, inherit, creationFlags, caller's environment and folder).
bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags,
                    const StartupInfo& startup, ProcessInformation* info);

inline constexpr uint32_t kCreateUnicodeEnvironment = 0x400;

// CreateProcessW(applicationName, commandLine (may be null), no security
// attributes, inherit, creationFlags, environment (a block of
// "name=value\0" strings ended by another \0; null: the caller's), caller's
// folder). With an environment block, creationFlags must hold
// kCreateUnicodeEnvironment.
bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    uint32_t creationFlags, const char16_t* environment, const StartupInfo& startup,
                    ProcessInformation* info);

// The process's environment block, freed with FreeEnvironmentStringsW;
// null on failure.
char16_t* GetEnvironmentStringsW();
bool FreeEnvironmentStringsW(char16_t* block);

uint32_t GetCurrentProcessId();
// The pseudo handle of this process: needs no closing.
Handle GetCurrentProcess();

inline constexpr uint32_t kStillActive = 259;
// The exit code of a process, kStillActive while it runs.
bool GetExitCodeProcess(Handle process, uint32_t* exitCode);

// Process and thread attribute lists (Vista and later): their functions are
// bound at run time from kernel32 (module.h); their types are here.
inline constexpr uint32_t kExtendedStartupInfoPresent = 0x00080000u;
inline constexpr uint32_t kCreateProtectedProcess = 0x00040000u;
inline constexpr uintptr_t kProcThreadAttributeProtectionLevel = 0x2000B;
inline constexpr uint32_t kProtectionLevelSame = 0xFFFFFFFFu;
// InitializeProcThreadAttributeList(list or null to ask the size, count, 0, size in/out).
using InitializeProcThreadAttributeListFn = int32_t(TARV_WINAPI*)(void* list, uint32_t count, uint32_t flags,
                                                                  size_t* size);
// UpdateProcThreadAttribute(list, 0, attribute, value, size, null, null): the
// list keeps the value's address, which must live until the list is deleted.
using UpdateProcThreadAttributeFn = int32_t(TARV_WINAPI*)(void* list, uint32_t flags, uintptr_t attribute,
                                                          void* value, size_t size, void* previous,
                                                          size_t* returnSize);
using DeleteProcThreadAttributeListFn = void(TARV_WINAPI*)(void* list);

// EnumProcesses(ids, bytes, bytes returned).
bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned);
Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid);  // null on failure
// GetModuleBaseNameW(process, null: its image); units copied, 0 on failure.
uint32_t GetModuleBaseNameW(Handle process, char16_t* buffer, uint32_t size);

// The process command line and its split (null on failure; free with LocalFree).
const char16_t* GetCommandLineW();
char16_t** CommandLineToArgvW(const char16_t* commandLine, int* argc);
void LocalFree(void* p);

struct Luid {
    uint32_t lowPart;
    int32_t highPart;
};
// OpenProcessToken(GetCurrentProcess(), access).
bool OpenProcessToken(uint32_t access, Handle* token);
bool LookupPrivilegeValueW(const char16_t* name, Luid* luid);
// AdjustTokenPrivileges(token, FALSE, one privilege with its attributes, no
// previous state); true with kErrorNotAllAssigned when it was not held.
bool AdjustTokenPrivileges(Handle token, const Luid& luid, uint32_t attributes);

}  // namespace plat
