// The agent's machine-id library QORMuid.dll, bound at run time by name. The
// library's calling convention is not given to us; these are C functions
// (cdecl), and its stand-in is built the same way.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  define QORMUID_CDECL __cdecl
#else
#  define QORMUID_CDECL
#endif

extern "C" {
// version 1; nonzero when the library is ready.
typedef int32_t(QORMUID_CDECL* QorMuidInitLibraryFn)(int32_t version);
typedef void(QORMUID_CDECL* QorMuidReleaseLibraryFn)();
// The machine id, owned by the library; null or empty when there is none.
typedef const char16_t*(QORMUID_CDECL* QorMuidGetMuidFn)();
typedef int32_t(QORMUID_CDECL* QorMuidIsThisMyMuidFn)(const char16_t* muid);
typedef int32_t(QORMUID_CDECL* QorMuidCalculateAndSetMuidFn)();
}

inline constexpr char16_t kQorMuidFileName[] = u"QORMuid.dll";
