// Win32 adapter of the process-counter port: QueryFullProcessImageNameW.
#include <windows.h>
#include <psapi.h>

#include "tarv/platform/processinfo.h"

namespace plat {

bool QueryFullProcessImageNameW(Handle process, char16_t* buffer, uint32_t* size) {
    using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    static const QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW")));
    if (query != nullptr) {
        DWORD n = *size;
        const BOOL ok = query(process, 0, reinterpret_cast<LPWSTR>(buffer), &n);
        *size = ok ? n : 0;
        return ok != FALSE;
    }
    const DWORD n = ::GetModuleFileNameExW(process, nullptr, reinterpret_cast<LPWSTR>(buffer), *size);
    if (n == 0 || n >= *size) {
        if (n != 0) ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        *size = 0;
        return false;
    }
    *size = n;
    return true;
}

}  // namespace plat
