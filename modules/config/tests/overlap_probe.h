// Test support, native build only: whether calls that a lock must keep
// apart ever overlap, told without a clock. The first call to come into the
// probe is held there; the test lets it go once another call came in too
// (they overlapped) or once every other caller waits to enter a critical
// section (the lock kept them out). Either way the outcome is the same on a
// slow machine and a fast one.
#pragma once

#ifndef _WIN32
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <tarv/sim/sync.h>
#include <tarv/testing/await.h>

namespace ctrlcfg::testing {

class OverlapProbe {
public:
    // Where a call comes in: the first one stays until Release.
    void Enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int32_t entry = ++entries_;
        if (++inside_ > 1) {
            ++overlaps_;
        }
        changed_.notify_all();
        if (entry == 1) {
            changed_.wait(lock, [this] { return released_; });
        }
        --inside_;
    }

    // Waits for the first call to be held; false when none came within the
    // deadline.
    bool AwaitFirst() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(lock, Deadline(), [this] { return entries_ >= 1; });
    }

    // Waits for the first call, then until another came in or `others`
    // callers wait to enter a critical section, and lets the first one go.
    // False when that did not happen within the deadline: it is let go all
    // the same, so the callers can be joined.
    bool ReleaseOnceTheOthersWaitOrCameIn(int32_t others) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = Deadline();
        bool seen = changed_.wait_until(lock, deadline, [this] { return entries_ >= 1; });
        // Nobody signals when a caller starts to wait on a lock: look again
        // every millisecond.
        while (seen && entries_ < 2 && sim::ThreadsWaitingToEnter() < others) {
            if (std::chrono::steady_clock::now() >= deadline) {
                seen = false;
                break;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
        released_ = true;
        changed_.notify_all();
        return seen;
    }

    int32_t Entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    int32_t Overlaps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return overlaps_;
    }

private:
    static std::chrono::steady_clock::time_point Deadline() {
        return std::chrono::steady_clock::now() + tarv_testing::kDeadline;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t entries_ = 0;
    int32_t inside_ = 0;
    int32_t overlaps_ = 0;
    bool released_ = false;
};

}  // namespace ctrlcfg::testing
#endif
