// Control exports of the stand-in zutalloc (test equipment): the call log,
// allocation balance, failure on the k-th allocation and misuse counters.
#pragma once

#include <cstdint>

#include <tarv/agent/zutalloc.h>

extern "C" {

// Forgets the counters, the call log and every armed failure (live blocks
// stay tracked).
ZUTALLOC_API void ZUTALLOC_CDECL ZUTALLOC_Test_Reset();

// Lean blocks from here on, as a product heap keeps them (for benchmarks):
// no call log, no guard page past a block and no fill of Qmalloc's bytes;
// counters, failures and refusals hold as before, and blocks of either kind
// are freed alike.
ZUTALLOC_API void ZUTALLOC_CDECL ZUTALLOC_Test_SetLean(bool lean);

// The k-th allocation from now (1 = the next; Qmalloc, Qcalloc and Qwcsdup
// count alike) answers null; 0 disarms.
ZUTALLOC_API void ZUTALLOC_CDECL ZUTALLOC_Test_FailAllocation(uint32_t k);

// Blocks handed out and not yet freed, and their bytes.
ZUTALLOC_API int32_t ZUTALLOC_CDECL ZUTALLOC_Test_LiveBlocks();
ZUTALLOC_API uint64_t ZUTALLOC_CDECL ZUTALLOC_Test_LiveBytes();

// Allocations answered (with a block or null) since the last reset.
ZUTALLOC_API uint32_t ZUTALLOC_CDECL ZUTALLOC_Test_Allocations();

// Frees of a block this library did not hand out or had already freed, and
// allocations from a pool other than 0 and 1.
ZUTALLOC_API uint32_t ZUTALLOC_CDECL ZUTALLOC_Test_Faults();

// Allocations from pool 1 since the last reset.
ZUTALLOC_API uint32_t ZUTALLOC_CDECL ZUTALLOC_Test_FlaggedAllocations();

// The size asked for a live block, or -1 when the block is not live.
ZUTALLOC_API int64_t ZUTALLOC_CDECL ZUTALLOC_Test_BlockSize(const void* block);

// Every call since the last reset, one line each ("Qcalloc 1 380 0",
// "Qmalloc 16 0", "Qwcsdup 5", "Qfree"), in order, joined by '\n'. The text
// stays valid until the next call into this library.
ZUTALLOC_API const char* ZUTALLOC_CDECL ZUTALLOC_Test_Calls();

}  // extern "C"
