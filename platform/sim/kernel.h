// The simulated kernel's handle table and clock, shared by every simulated
// port: events and threads live here, and so do the objects of the other
// ports (files, pipes, processes, tokens) as payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tarv/platform/wintypes.h"

namespace sim::detail {

// A handle's object from another port. Wait is what WaitForSingleObject does
// on it; a payload that cannot be waited on fails the wait.
struct HandleObject {
    virtual ~HandleObject() = default;
    virtual uint32_t Wait(uint32_t milliseconds);
};

plat::Handle NewHandle(std::unique_ptr<HandleObject> object);
// The payload behind a handle, or null when the handle is not one.
HandleObject* Lookup(plat::Handle h);
template <class T>
T* As(plat::Handle h) {
    return dynamic_cast<T*>(Lookup(h));
}
// Closes every payload handle (events and threads stay).
void ClosePayloadHandles();

void SetClock(uint64_t milliseconds);
// The tick clock in full, as GetTickCount64 reads it.
uint64_t Clock();
// Moves the tick clock on, waking timed waits that end (as Sleep does).
void AdvanceClockBy(uint64_t milliseconds);

// For payloads with a state of their own (a mutex): ready runs under the
// kernel's lock, as change does, and the wait ends when ready answers true
// (kWaitObject0) or the clock passes milliseconds (kWaitTimeout). change
// wakes every waiter.
uint32_t KernelWait(const std::function<bool()>& ready, uint32_t milliseconds);
void KernelChange(const std::function<void()>& change);

}  // namespace sim::detail
