// Named mutexes, as CreateMutexW, OpenMutexW and ReleaseMutex behave. A
// mutex is waited on (WaitForSingleObject) and closed (CloseHandle, or
// ScopedHandle) through handle.h.
#pragma once

#include <cstdint>

#include "tarv/platform/handle.h"

namespace plat {

// A mutex's own right; MUTEX_MODIFY_STATE is the same bit. A wait needs
// kSynchronize (wintypes.h).
inline constexpr uint32_t kMutantQueryState = 0x0001u;
inline constexpr uint32_t kMutexModifyState = 0x0001u;
inline constexpr uint32_t kMutexAllAccess = 0x001F0001u;

// The wait that takes a mutex its owning thread left without releasing: the
// waiter owns it now.
inline constexpr uint32_t kWaitAbandoned = 0x80;

inline constexpr uint32_t kErrorNotOwner = 288;

// CreateMutexW(no security attributes, initialOwner, name): the mutex of
// that name, created or opened for every right (the last error is then
// kErrorAlreadyExists); null on failure with the reason in GetLastError
// (kErrorAccessDenied where the existing one denies the caller full access).
Handle CreateMutexW(bool initialOwner, const char16_t* name);
// OpenMutexW(access, inherit, name); null on failure (kErrorFileNotFound when
// no mutex has that name).
Handle OpenMutexW(uint32_t access, bool inherit, const char16_t* name);
// Gives up one level of the calling thread's ownership; false with
// kErrorNotOwner when the thread does not own it.
bool ReleaseMutex(Handle mutex);

}  // namespace plat
