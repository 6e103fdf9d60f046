// The agent's Office add-in probe Ofprobe.dll, bound at run time by name:
// one export, called without arguments; 2 means the add-ins' requirements
// are met.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  define OFPROBE_CDECL __cdecl
#else
#  define OFPROBE_CDECL
#endif

extern "C" typedef int32_t(OFPROBE_CDECL* OfprobeCheckFn)();

inline constexpr char OfprobeCheckName[] = "IFILTER_ComprobarInstalacionIfilters";
inline constexpr int32_t kOfprobeRequirementsMet = 2;
