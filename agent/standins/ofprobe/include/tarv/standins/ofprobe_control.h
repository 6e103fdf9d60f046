// Control exports of the stand-in Ofprobe (test equipment).
#pragma once

#include <cstdint>

#include <tarv/agent/ofprobe.h>

#if defined(_WIN32)
#  if defined(OFPROBE_BUILDING)
#    define OFPROBE_API __declspec(dllexport)
#  else
#    define OFPROBE_API __declspec(dllimport)
#  endif
#else
#  define OFPROBE_API __attribute__((visibility("default")))
#endif

extern "C" {
// What the check answers (2 at first); also forgets the call count.
OFPROBE_API void OFPROBE_CDECL Ofprobe_Test_SetAnswer(int32_t answer);
OFPROBE_API uint32_t OFPROBE_CDECL Ofprobe_Test_Calls();
}
