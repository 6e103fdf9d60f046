// Control exports of the stand-in QORMuid (test equipment).
#pragma once

#include <cstdint>

#include <tarv/agent/qormuid.h>

#if defined(_WIN32)
#  if defined(QORMUID_BUILDING)
#    define QORMUID_API __declspec(dllexport)
#  else
#    define QORMUID_API __declspec(dllimport)
#  endif
#else
#  define QORMUID_API __attribute__((visibility("default")))
#endif

extern "C" {
// What the library answers: the machine id (null: none) and the result of
// qorMuid_InitLibrary. Also forgets the counters.
QORMUID_API void QORMUID_CDECL QORMuid_Test_Set(const char16_t* muid, int32_t initResult);
QORMUID_API uint32_t QORMUID_CDECL QORMuid_Test_InitCalls();
QORMUID_API uint32_t QORMUID_CDECL QORMuid_Test_ReleaseCalls();
QORMUID_API uint32_t QORMUID_CDECL QORMuid_Test_GetCalls();
// Initialisations not yet released.
QORMUID_API int32_t QORMUID_CDECL QORMuid_Test_Open();
}
