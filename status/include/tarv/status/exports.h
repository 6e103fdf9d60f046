// The exports of ZelkDiag as its host sees them: C calling convention, a
// signed 32-bit result each. Hosts bind them by name (types below).
#pragma once

#include <cstdint>

#include <tarv/status/records.h>

#if defined(_WIN32)
#  define ZELKDIAG_CC __cdecl
#  define ZELKDIAG_EXPORT
#else
#  define ZELKDIAG_CC
#  define ZELKDIAG_EXPORT __attribute__((visibility("default")))
#endif

typedef int32_t ZelkResult;

extern "C" {
typedef ZelkResult(ZELKDIAG_CC* Zelk_GetPluginRevisionsFn)(uint32_t* minRevision, uint32_t* maxRevision);
typedef ZelkResult(ZELKDIAG_CC* Zelk_InitializeFn)(uint32_t revision);
typedef ZelkResult(ZELKDIAG_CC* Zelk_FinalizeFn)();
typedef ZelkResult(ZELKDIAG_CC* ZELKDIAG_GetProtectionStatusFn)(zelk::ProtectionStatus** out);
typedef ZelkResult(ZELKDIAG_CC* ZELKDIAG_FreeProtectionStatusFn)(zelk::ProtectionStatus* record);
typedef ZelkResult(ZELKDIAG_CC* ZELKDIAG_GetCommModulesConnectivityStatusFn)(zelk::ConnectivityStatus** out);
typedef ZelkResult(ZELKDIAG_CC* ZELKDIAG_FreeCommModulesConnectivityStatusFn)(zelk::ConnectivityStatus* record);
typedef ZelkResult(ZELKDIAG_CC* ZELKDIAG_ResetCommStatsFn)();
}
