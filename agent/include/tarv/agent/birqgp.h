// The agent's general-purpose library BIRQGP as its callers see it: heap,
// thread creation and waits of XAVOModDovaz, XAVOModCtrlCfg and QORWSC.
// C calling convention; the trailing arguments are always passed as 0/null.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  define BIRQGP_CDECL __cdecl
#  if defined(BIRQGP_BUILDING)
#    define BIRQGP_API __declspec(dllexport)
#  else
#    define BIRQGP_API __declspec(dllimport)
#  endif
#  define BIRQGP_THREADPROC_CC __stdcall
#else
#  define BIRQGP_CDECL
#  define BIRQGP_API __attribute__((visibility("default")))
#  define BIRQGP_THREADPROC_CC
#endif

extern "C" {

// A Win32 HANDLE.
typedef void* HVRS_HANDLE;

// Thread procedure: one pointer argument, as a Win32 thread start routine.
typedef uint32_t(BIRQGP_THREADPROC_CC* HVRS_THREAD_PROC)(void* argument);

// Called from the caller's DLL entry point with its own file name
// (u"XAVOModDovaz.dll", u"XAVOModCtrlCfg.dll", u"QORWSC.dll"); result unused.
BIRQGP_API int32_t BIRQGP_CDECL HVRS_InitializeLib(const char16_t* moduleFileName);

// kind is 1. A block of at least `size` bytes, or null when no memory is left.
BIRQGP_API void* BIRQGP_CDECL HVRS_MemoryAllocate_TC(uint32_t kind, uint32_t size, void* r1,
                                                     void* r2, void* r3, void* r4);

// Frees a block HVRS_MemoryAllocate_TC returned; called only with non-null blocks.
BIRQGP_API void BIRQGP_CDECL HVRS_MemoryFree_TC(void* block, uint32_t r1, uint32_t r2,
                                                uint32_t r3, uint32_t r4);

// Nonzero when the thread runs; *handle is then its handle, which the caller
// waits on and closes.
BIRQGP_API int32_t BIRQGP_CDECL HVRS_ThreadCreate_TC(HVRS_HANDLE* handle, HVRS_THREAD_PROC proc,
                                                     void* argument, uint32_t r1, uint32_t r2,
                                                     uint32_t r3);

// Returns when the object is signalled or the time is up (0xFFFFFFFF: no
// limit); the answer is the Win32 wait result.
BIRQGP_API uint32_t BIRQGP_CDECL HVRS_WaitForSingleObject_TC(HVRS_HANDLE object,
                                                             uint32_t milliseconds, uint32_t r1,
                                                             uint32_t r2, uint32_t r3);

}  // extern "C"
