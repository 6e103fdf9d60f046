// What keeps the settings checks from being tried at will: a throttle on
// consecutive failed checks (RFC 4226, 7.3) and the one-time codes already
// accepted, which are not accepted again (RFC 6238, 5.2). Both live in
// memory only, for the life of the configurable.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarv/framework/lock.h>

namespace ctrlcfg {

// Consecutive failures of one check. The first kFreeFailures cost nothing;
// from then on each failure locks the check for a delay that doubles with
// every further failure, from 1 s up to one minute. A success ends the run.
// The lock refuses the right answer too, and any caller that can write the
// check can keep it locked: a minute bounds what that costs the user, while
// guessing stays infeasible (about sixty tries an hour against a six-digit
// code).
// Times are milliseconds of the steady tick clock, compared as unsigned
// differences so that its wrap does no harm.
class CheckThrottle {
public:
    static constexpr uint32_t kFreeFailures = 3;
    static constexpr uint32_t kFirstDelayMs = 1000;
    static constexpr uint32_t kLongestDelayMs = 60 * 1000;

    // How long checks stay locked after `failures` consecutive failures.
    static uint32_t DelayAfter(uint32_t failures);

    // Whether a check may run at now. A check that may counts as failed from
    // here on, so that concurrent attempts cannot slip past the count;
    // Succeeded takes it back.
    bool Begin(uint32_t now);
    void Succeeded();

    uint32_t Failures();

private:
    CLock lock_;
    uint32_t failures_ TARV_GUARDED_BY(lock_) = 0;
    uint32_t lastFailure_ TARV_GUARDED_BY(lock_) = 0;
};

// The one-time codes accepted lately, each with the time step it matched.
class UsedCodes {
public:
    // Up to this many are remembered; a window holds at most six steps (the
    // local and the reference clock's three each).
    static constexpr size_t kRemembered = 16;

    // False when this code was accepted for this step before; otherwise
    // remembers it (in place of the oldest) and answers true.
    bool Claim(uint64_t step, uint32_t code);

private:
    struct Used {
        uint64_t step;
        uint32_t code;
    };
    CLock lock_;
    Used used_[kRemembered] TARV_GUARDED_BY(lock_) = {};
    size_t count_ TARV_GUARDED_BY(lock_) = 0;
    size_t next_ TARV_GUARDED_BY(lock_) = 0;
};

}  // namespace ctrlcfg
