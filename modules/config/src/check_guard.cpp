#include "check_guard.h"

#include <algorithm>

namespace ctrlcfg {

uint32_t CheckThrottle::DelayAfter(uint32_t failures) {
    if (failures < kFreeFailures) {
        return 0;
    }
    // The doublings stop where 1 s << n is past the longest delay.
    const uint32_t doublings = std::min<uint32_t>(failures - kFreeFailures, 6);
    return std::min(kFirstDelayMs << doublings, kLongestDelayMs);
}

bool CheckThrottle::Begin(uint32_t now) {
    CLockGuard guard(lock_);
    if (uint32_t(now - lastFailure_) < DelayAfter(failures_)) {
        return false;
    }
    if (failures_ != UINT32_MAX) {
        ++failures_;
    }
    lastFailure_ = now;
    return true;
}

void CheckThrottle::Succeeded() {
    CLockGuard guard(lock_);
    failures_ = 0;
}

uint32_t CheckThrottle::Failures() {
    CLockGuard guard(lock_);
    return failures_;
}

bool UsedCodes::Claim(uint64_t step, uint32_t code) {
    CLockGuard guard(lock_);
    for (size_t i = 0; i < count_; ++i) {
        if (used_[i].step == step && used_[i].code == code) {
            return false;
        }
    }
    used_[next_] = {step, code};
    next_ = (next_ + 1) % kRemembered;
    count_ = std::min(count_ + 1, kRemembered);
    return true;
}

}  // namespace ctrlcfg
