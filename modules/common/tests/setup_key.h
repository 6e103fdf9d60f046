// The product's setup keys in tests under Wine, where every program of the
// prefix shares them: what one test program leaves there, the next one finds.
#pragma once

#if defined(_WIN32)
#include <windows.h>

// Takes a value out of a setup key in the 32-bit view; nothing when the key
// or the value is not there.
inline void RemoveSetupValue(const wchar_t* key, const wchar_t* name) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) return;
    ::RegDeleteValueW(k, name);
    ::RegCloseKey(k);
}
#else
// Each simulated machine starts with none.
inline void RemoveSetupValue(const wchar_t*, const wchar_t*) {}
#endif

// A company name left in the setup key would place the report file in a
// folder of that company's, which nobody made.
inline void RemoveCompanyName() { RemoveSetupValue(L"SOFTWARE\\Vorna Software\\Setup", L"InitialCompanyName"); }
