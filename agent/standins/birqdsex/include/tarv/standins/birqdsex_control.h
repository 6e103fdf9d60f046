// Control exports of the stand-in BIRQDSEX (test equipment). By default its
// extractor calls a file a signed executable when the file ends with
// kBirqdsexTestSignature: a test "signs" a file by appending it (a program
// still runs with bytes after its image).
#pragma once

#include <cstdint>

#include <tarv/agent/birqdsex.h>

#if defined(_WIN32)
#  if defined(BIRQDSEX_BUILDING)
#    define BIRQDSEX_API __declspec(dllexport)
#  else
#    define BIRQDSEX_API __declspec(dllimport)
#  endif
#else
#  define BIRQDSEX_API __attribute__((visibility("default")))
#endif

inline constexpr char kBirqdsexTestSignature[] = "TARV-TEST-SIGNED";  // 16 bytes, no terminator

extern "C" {
// Back to the defaults: InitLibrary answers 1, an extractor is handed out,
// files are judged by their last bytes; the log and counters are emptied.
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_Reset();
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_SetInitResult(int32_t result);
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_SetNullExtractor(int32_t null);
// Every check answers `answer` (0: signed), whatever the file; -1 judges
// the file again.
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_ForceCheck(int32_t answer);
// The k-th call (1-based, from the last reset) of "InitLibrary",
// "GetSignExtractor" or "Check" fails: 0, null, or a nonzero answer.
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_FailNthCall(const char* call, uint32_t k);
// The calls so far, one a line ("InitLibrary 1", "GetSignExtractor",
// "Check <path>", "ReleaseLibrary"), as UTF-16 into buffer; answers the
// units the whole log needs with its terminator.
BIRQDSEX_API uint32_t BIRQDSEX_CDECL BIRQDSEX_Test_Calls(char16_t* buffer, uint32_t size);
// Initialisations not yet released.
BIRQDSEX_API int32_t BIRQDSEX_CDECL BIRQDSEX_Test_Open();
}
