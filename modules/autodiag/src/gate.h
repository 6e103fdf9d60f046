// The handler gate: admits callbacks only while the module is started and
// lets Stop wait for those still inside. A caller inside holds a reference
// on the gate's owner, so that what it uses outlives a host that releases
// the object while the caller is still inside.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>
#include <tarv/platform/thread.h>

class CHandlerGate {
public:
    // owner: the object whose callbacks pass the gate (the gate is its member).
    explicit CHandlerGate(ITarvInterface* owner) : owner_(owner) {}
    CHandlerGate(const CHandlerGate&) = delete;
    CHandlerGate& operator=(const CHandlerGate&) = delete;
    ~CHandlerGate();

    void Open();
    // True when the caller is admitted: it is counted and holds a reference
    // on the owner; it must then call Leave once.
    bool Enter();
    void Leave();
    // Closes to new callers and waits up to timeoutMs for those inside.
    // False when some are still inside after the wait.
    bool Close(uint32_t timeoutMs);
    // Callers inside now, stragglers of a run whose Stop gave up on them
    // included (the host's life-cycle calls, which open and close the gate,
    // do not overlap).
    int32_t Inside() const;

private:
    bool Admit();
    void Drop();

    ITarvInterface* const owner_;
    volatile int32_t count_ = 0;    // callers inside, plus one while open
    volatile int32_t open_ = 0;
    volatile int32_t closing_ = 0;
    void* volatile event_ = nullptr;  // manual reset, set when count_ reaches 0
};

// Scoped admission through a gate.
class CGatePass {
public:
    explicit CGatePass(CHandlerGate& gate) : gate_(gate), admitted_(gate.Enter()) {}
    ~CGatePass() {
        if (admitted_) {
            gate_.Leave();
        }
    }
    CGatePass(const CGatePass&) = delete;
    CGatePass& operator=(const CGatePass&) = delete;
    explicit operator bool() const { return admitted_; }

private:
    CHandlerGate& gate_;
    bool admitted_;
};
