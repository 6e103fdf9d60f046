// The product's setup key as the report tests need it.
#pragma once

#if defined(_WIN32)
#include <windows.h>

// The prefix's setup key is every program's: a company name left there would
// place the report in a folder of that company's, which nobody made.
inline void RemoveCompanyName() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorna Software\\Setup", 0,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return;
    }
    ::RegDeleteValueW(key, L"InitialCompanyName");
    ::RegCloseKey(key);
}
#else
// Each simulated machine starts without one.
inline void RemoveCompanyName() {}
#endif
