// Waits and threads of the tests, so that no outcome depends on the
// machine's speed: every wait has a deadline and says what it waited for,
// and a test's own threads are stopped and joined on every way out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarv_testing {

// Long enough for the slowest machine under load and a sanitizer: a deadline
// turns a hang into a failure, it never times anything.
constexpr std::chrono::seconds kDeadline{120};

// Polls until done() holds; false when the deadline passed first.
template <class Done>
bool Await(Done done, std::chrono::milliseconds deadline = kDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (int spins = 0; !done(); ++spins) {
        if (std::chrono::steady_clock::now() >= until) return done();
        if (spins < 100) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// A test's own threads: stop() is asked and every thread joined when the
// group ends, so an assertion that returns early reports its failure instead
// of ending the program with a joinable thread.
class Threads {
public:
    explicit Threads(std::function<void()> stop = {}) : stop_(std::move(stop)) {}
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    ~Threads() { Join(); }

    template <class F>
    void Start(F&& body) {
        threads_.emplace_back(std::forward<F>(body));
    }
    // Asks them to stop and joins them; for the assertions that follow.
    void Join() {
        if (stop_) stop_();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
        threads_.clear();
    }

private:
    std::function<void()> stop_;
    std::vector<std::thread> threads_;
};

// Runs f when the scope ends, on every way out but after Dismiss.
template <class F>
class OnExit {
public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    ~OnExit() {
        if (armed_) f_();
    }
    void Dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

}  // namespace tarv_testing

// Fails the test (and returns) when cond does not come to hold in time.
#define TARV_AWAIT(cond, what)                                                   \
    ASSERT_TRUE(::tarv_testing::Await([&] { return static_cast<bool>(cond); })) \
        << "waited in vain for " << what
