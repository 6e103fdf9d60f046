#include "gate.h"

#include <tarv/platform/sync.h>

namespace {
int32_t Load(const volatile int32_t* v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
}  // namespace

CHandlerGate::~CHandlerGate() {
    if (event_ != nullptr) {
        plat::CloseHandle(event_);
    }
}

void CHandlerGate::Open() {
    if (Load(&open_) && !Load(&closing_) && Load(&count_) > 0) {
        return;  // already open
    }
    // Callers of an earlier run that outlived Stop's wait stay counted; the
    // new run opens regardless, so its callbacks are not refused for good.
    // The event is reset so that the next Close waits again, and only after
    // the opening reference is counted: the last caller of the earlier run
    // leaving in between would otherwise leave it set for that Close.
    plat::InterlockedIncrement(&count_);
    if (event_ != nullptr) {
        plat::ResetEvent(event_);
    }
    plat::InterlockedExchange(&closing_, 0);
    plat::InterlockedExchange(&open_, 1);
}

bool CHandlerGate::Enter() {
    if (!Admit()) {
        return false;
    }
    // The host calls in with a reference of its own, so the owner is alive
    // here; this one keeps it so until Leave.
    if (owner_ != nullptr) {
        owner_->AddRef();
    }
    return true;
}

void CHandlerGate::Leave() {
    // The owner, and the gate with it, may end with the release: nothing
    // of the gate is touched after it.
    ITarvInterface* const owner = owner_;
    Drop();
    if (owner != nullptr) {
        owner->Release();
    }
}

int32_t CHandlerGate::Inside() const {
    const int32_t count = Load(&count_);
    return Load(&open_) && !Load(&closing_) ? count - 1 : count;
}

bool CHandlerGate::Admit() {
    for (;;) {
        if (!Load(&open_) || Load(&closing_)) {
            return false;
        }
        const int32_t seen = Load(&count_);
        if (seen <= 0) {
            return false;
        }
        if (plat::InterlockedCompareExchange(&count_, seen + 1, seen) == seen) {
            return true;
        }
    }
}

void CHandlerGate::Drop() {
    if (plat::InterlockedDecrement(&count_) == 0 && event_ != nullptr) {
        plat::SetEvent(event_);
    }
}

bool CHandlerGate::Close(uint32_t timeoutMs) {
    if (!Admit()) {
        // Not open: only callers of a run whose Stop gave up on them can be
        // inside. This Stop waits for them as that one did; the last to
        // leave sets the event.
        if (event_ != nullptr && Load(&count_) > 0) {
            plat::WaitForSingleObject(event_, timeoutMs);
        }
        return Load(&count_) <= 0;
    }
    plat::InterlockedExchange(&closing_, 1);
    plat::InterlockedExchange(&open_, 0);
    Drop();  // the opening reference
    if (event_ == nullptr) {
        event_ = plat::CreateEventW(true, false);
    }
    Drop();  // Stop's own entry
    if (event_ == nullptr) {
        return Load(&count_) <= 0;  // no event to wait on: report what is known
    }
    plat::WaitForSingleObject(event_, timeoutMs);
    return Load(&count_) <= 0;  // what is inside decides, not the event alone
}
