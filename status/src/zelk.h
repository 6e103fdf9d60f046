// What every part of ZelkDiag shares: the results of its exports, the
// allocator's blocks and the trace port.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarv/agent/zutalloc.h>
#include <tarv/platform/trace.h>
#include <tarv/platform/wintypes.h>
#include <tarv/status/records.h>

namespace zelk {

using Result = int32_t;  // ZelkResult

inline constexpr Result kOk = 0;
inline constexpr Result kSendFailed = -1;
inline constexpr Result kMachineIdLibrary = 1;  // also: no new manager after a restart
inline constexpr Result kOutOfMemory = 2;
inline constexpr Result kInvalidArgument = 3;
inline constexpr Result kNotAvailable = 4;
inline constexpr Result kNotInitialised = 5;
inline constexpr Result kNoManager = 11;
inline constexpr Result kCopyFailed = 12;
inline constexpr Result kTooLong = 13;
inline constexpr Result kServiceStopped = 2004;
inline constexpr Result kServiceMissing = 2005;
inline constexpr Result kNoDataObjects = 2006;
inline constexpr Result kLocalConfiguration = 2007;
inline constexpr Result kServiceStarting = 2008;
inline constexpr Result kEarly = 2009;

// The most elements a list from the agent may claim: far beyond the
// product's signature files, communication modules and their operations,
// and a bound on what a damaged answer has allocated and walked.
inline constexpr uint32_t kMostListElements = 1024;

// count zeroed elements of T from Qcalloc; null when there is no memory, when
// their bytes do not fit a size (the count may come from outside: the
// allocator is not trusted to see the wrap), or, natively, when the block
// would not fit a 32-bit slot.
template <class T>
T* Calloc(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    void* block = Qcalloc(count, sizeof(T), 0);
    if (block != nullptr && !Ptr32<T>::fits(static_cast<T*>(block))) {
        Qfree(block);
        return nullptr;
    }
    return static_cast<T*>(block);
}

inline void Free(void* block) {
    if (block != nullptr) Qfree(block);
}

// Frees what the slot points to and empties it.
template <class T>
void FreeSlot(Ptr32<T>& slot) {
    Free(slot.get());
    slot.set(nullptr);
}

// The plug-in's trace provider; a message GUID per source file.
inline constexpr plat::Guid kTraceControl{
    0x9C41E7A2, 0x53D0, 0x4B8E, {0xA6, 0x1F, 0x2E, 0x77, 0x90, 0x0B, 0xC4, 0x35}};

// The one flag bit of the plug-in's messages: a consumer that does not
// enable it receives none.
inline constexpr uint32_t kTraceFlag = 0x1;

// An error message: what failed and the code it failed with.
void Trace(const plat::Guid& file, uint16_t number, const char16_t* what, int64_t code);

}  // namespace zelk
