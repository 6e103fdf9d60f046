// Control exports of the stand-in BIRQGP (test equipment): allocation
// counters, failure injection and what the callers handed in.
#pragma once

#include <cstdint>

#include <tarv/agent/birqgp.h>

extern "C" {

// Forgets the counters and every armed failure (live blocks stay tracked).
BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_Reset();

// The k-th allocation from now (1 = the next) answers null; 0 disarms.
BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_FailAllocation(uint32_t k);

// Blocks handed out and not yet freed.
BIRQGP_API int32_t BIRQGP_CDECL BIRQGP_Test_LiveBlocks();

// Allocations answered (with a block or null) since the last reset.
BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_Allocations();

// The size the last allocation asked for.
BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_LastAllocationSize();

// Frees of a block this library did not hand out or had already freed, and
// calls whose fixed arguments were not as the contract gives them.
BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_Faults();

// HVRS_InitializeLib calls since the last reset, and the last name given.
BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_InitializeCalls();
BIRQGP_API const char16_t* BIRQGP_CDECL BIRQGP_Test_LastModuleName();

// Allocations answered since the last reset before its first
// HVRS_InitializeLib: a caller's entry point announces itself first.
BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_AllocationsBeforeInitialize();

// The next k-th HVRS_ThreadCreate_TC (1 = the next) answers 0; 0 disarms.
BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_FailThreadCreate(uint32_t k);

// Threads created through HVRS_ThreadCreate_TC that are still running.
BIRQGP_API int32_t BIRQGP_CDECL BIRQGP_Test_RunningThreads();

// While hold is nonzero, each thread HVRS_ThreadCreate_TC makes waits before
// its procedure until the next BIRQGP_Test_ReleaseThreads: a thread that
// starts late. BIRQGP_Test_HeldThreads counts those waiting now.
BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_HoldThreads(int32_t hold);
BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_ReleaseThreads();
BIRQGP_API int32_t BIRQGP_CDECL BIRQGP_Test_HeldThreads();

// Callers inside HVRS_WaitForSingleObject_TC now.
BIRQGP_API int32_t BIRQGP_CDECL BIRQGP_Test_Waiting();

}  // extern "C"
