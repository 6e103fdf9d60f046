// Win32 adapter of the files, registry, module, process, service, shell,
// volume and clock ports.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstddef>

#include "tarv/platform/clock.h"
#include "tarv/platform/file.h"
#include "tarv/platform/module.h"
#include "tarv/platform/process.h"
#include "tarv/platform/registry.h"
#include "tarv/platform/services.h"
#include "tarv/platform/shell.h"
#include "tarv/platform/volume.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(sizeof(SERVICE_STATUS) == sizeof(plat::ServiceStatus));
static_assert(sizeof(LUID) == sizeof(plat::Luid));
#ifdef _WIN64
static_assert(sizeof(SHQUERYRBINFO) == sizeof(plat::ShQueryRbInfo));
#endif

namespace plat {
namespace {
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* W(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
HKEY K(RegKey* k) { return reinterpret_cast<HKEY>(k); }
SC_HANDLE Sc(ScHandle* h) { return reinterpret_cast<SC_HANDLE>(h); }
}  // namespace

// --- files --------------------------------------------------------------------
Handle CreateFileW(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                   uint32_t flagsAndAttributes) {
    return ::CreateFileW(W(name), access, share, nullptr, creation, flagsAndAttributes, nullptr);
}
bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written) {
    DWORD n = 0;
    BOOL ok = ::WriteFile(file, data, size, &n, nullptr);
    if (written) *written = n;
    return ok != FALSE;
}
bool ReadFile(Handle file, void* data, uint32_t size, uint32_t* read) {
    DWORD n = 0;
    BOOL ok = ::ReadFile(file, data, size, &n, nullptr);
    if (read) *read = n;
    return ok != FALSE;
}
bool CloseHandle(Handle h) { return ::CloseHandle(h) != FALSE; }
Handle GetStdHandle(uint32_t which) { return ::GetStdHandle(which); }

// --- registry -------------------------------------------------------------------
uint32_t RegOpenKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out) {
    HKEY h = nullptr;
    LONG e = ::RegOpenKeyExW(K(root), W(subKey), options, access, &h);
    *out = reinterpret_cast<RegKey*>(h);
    return static_cast<uint32_t>(e);
}
uint32_t RegCreateKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out,
                         uint32_t* disposition) {
    HKEY h = nullptr;
    DWORD d = 0;
    LONG e = ::RegCreateKeyExW(K(root), W(subKey), 0, nullptr, options, access, nullptr, &h, &d);
    *out = reinterpret_cast<RegKey*>(h);
    if (disposition) *disposition = d;
    return static_cast<uint32_t>(e);
}
uint32_t RegQueryValueExW(RegKey* key, const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
    DWORD t = 0, n = *size;
    LONG e = ::RegQueryValueExW(K(key), W(name), nullptr, &t, static_cast<BYTE*>(data), &n);
    if (type) *type = t;
    *size = n;
    return static_cast<uint32_t>(e);
}
uint32_t RegSetValueExW(RegKey* key, const char16_t* name, uint32_t type, const void* data, uint32_t size) {
    return static_cast<uint32_t>(::RegSetValueExW(K(key), W(name), 0, type, static_cast<const BYTE*>(data), size));
}
uint32_t RegCloseKey(RegKey* key) { return static_cast<uint32_t>(::RegCloseKey(K(key))); }

// --- modules -------------------------------------------------------------------
Module* LoadLibraryExW(const char16_t* path, uint32_t flags) {
    return reinterpret_cast<Module*>(::LoadLibraryExW(W(path), nullptr, flags));
}
void* GetProcAddress(Module* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}
bool FreeLibrary(Module* module) { return ::FreeLibrary(reinterpret_cast<HMODULE>(module)) != FALSE; }
uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) { return ::GetSystemDirectoryW(W(buffer), size); }
uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) {
    return ::GetModuleFileNameW(nullptr, W(buffer), size);
}

// --- processes and tokens ----------------------------------------------------
bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags, const StartupInfo& startup,
                    ProcessInformation* info) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = startup.flags;
    si.wShowWindow = startup.showWindow;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, W(commandLine), nullptr, nullptr, inheritHandles ? TRUE : FALSE, creationFlags,
                          nullptr, nullptr, &si, &pi))
        return false;
    *info = ProcessInformation{pi.hProcess, pi.hThread, pi.dwProcessId, pi.dwThreadId};
    return true;
}
uint32_t WaitForSingleObject(Handle h, uint32_t milliseconds) { return ::WaitForSingleObject(h, milliseconds); }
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

// --- services ----------------------------------------------------------------
ScHandle* OpenSCManagerW(uint32_t access) {
    return reinterpret_cast<ScHandle*>(::OpenSCManagerW(nullptr, nullptr, access));
}
ScHandle* OpenServiceW(ScHandle* manager, const char16_t* name, uint32_t access) {
    return reinterpret_cast<ScHandle*>(::OpenServiceW(Sc(manager), W(name), access));
}
bool StartServiceW(ScHandle* service) { return ::StartServiceW(Sc(service), 0, nullptr) != FALSE; }
bool ControlService(ScHandle* service, uint32_t control, ServiceStatus* status) {
    return ::ControlService(Sc(service), control, reinterpret_cast<SERVICE_STATUS*>(status)) != FALSE;
}
bool QueryServiceStatus(ScHandle* service, ServiceStatus* status) {
    return ::QueryServiceStatus(Sc(service), reinterpret_cast<SERVICE_STATUS*>(status)) != FALSE;
}
bool CloseServiceHandle(ScHandle* h) { return ::CloseServiceHandle(Sc(h)) != FALSE; }

// --- shell and message box -----------------------------------------------------
HResult SHQueryRecycleBinW(const char16_t* root, ShQueryRbInfo* info) {
    SHQUERYRBINFO q{};
    q.cbSize = sizeof q;
    HRESULT hr = ::SHQueryRecycleBinW(W(root), &q);
    info->i64Size = q.i64Size;
    info->i64NumItems = q.i64NumItems;
    return hr;
}
HResult SHEmptyRecycleBinW(const char16_t* root, uint32_t flags) {
    return ::SHEmptyRecycleBinW(nullptr, W(root), flags);
}
int32_t MessageBoxW(const char16_t* text, const char16_t* caption, uint32_t type) {
    return ::MessageBoxW(nullptr, W(text), W(caption), type);
}

// --- volumes ----------------------------------------------------------------------
uint32_t GetLogicalDriveStringsW(uint32_t size, char16_t* buffer) { return ::GetLogicalDriveStringsW(size, W(buffer)); }
uint32_t GetDriveTypeW(const char16_t* root) { return ::GetDriveTypeW(W(root)); }
bool GetVolumeInformationW(const char16_t* root, char16_t* fsName, uint32_t fsNameSize) {
    return ::GetVolumeInformationW(W(root), nullptr, 0, nullptr, nullptr, nullptr, W(fsName), fsNameSize) != FALSE;
}
uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* target, uint32_t size) {
    return ::QueryDosDeviceW(W(deviceName), W(target), size);
}
bool GetDiskFreeSpaceExW(const char16_t* root, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    ULARGE_INTEGER a{}, b{}, c{};
    BOOL ok = ::GetDiskFreeSpaceExW(W(root), &a, &b, &c);
    *freeToCaller = a.QuadPart;
    *total = b.QuadPart;
    *totalFree = c.QuadPart;
    return ok != FALSE;
}

// --- clock ---------------------------------------------------------------------------
uint32_t GetTickCount() { return ::GetTickCount(); }
void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace plat
