#include "tarv/platform/thread.h"
#include "tarv/platform/clock.h"

#include <gtest/gtest.h>

#include <tarv/testing/await.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tarv/platform/sync.h"
#ifndef _WIN32
#include "tarv/sim/thread.h"
#endif

namespace {

TEST(Event, AutoResetIsConsumedByOneWaitManualResetStays) {
    plat::Handle autoEvent = plat::CreateEventW(false, true);
    plat::Handle manualEvent = plat::CreateEventW(true, true);
    ASSERT_NE(autoEvent, nullptr);
    ASSERT_NE(manualEvent, nullptr);
    EXPECT_EQ(plat::WaitForSingleObject(autoEvent, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::WaitForSingleObject(autoEvent, 0), plat::kWaitTimeout);
    EXPECT_EQ(plat::WaitForSingleObject(manualEvent, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::WaitForSingleObject(manualEvent, 0), plat::kWaitObject0);
    EXPECT_TRUE(plat::ResetEvent(manualEvent));
    EXPECT_EQ(plat::WaitForSingleObject(manualEvent, 0), plat::kWaitTimeout);
    EXPECT_TRUE(plat::CloseHandle(autoEvent));
    EXPECT_TRUE(plat::CloseHandle(manualEvent));
}

TEST(Event, ClosedHandleFailsWithInvalidHandle) {
    plat::Handle event = plat::CreateEventW(true, false);
    ASSERT_TRUE(plat::CloseHandle(event));
#ifndef _WIN32  // Windows may reuse the value at once
    EXPECT_FALSE(plat::SetEvent(event));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
    EXPECT_EQ(plat::WaitForSingleObject(event, 0), plat::kWaitFailed);
#endif
}

uint32_t WaitThenExit(void* arg) {
    plat::WaitForSingleObject(static_cast<plat::Handle>(arg), plat::kInfinite);
    return 42;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEnds) {
    plat::Handle go = plat::CreateEventW(false, false);
    uint32_t id = 0;
    plat::Handle thread = plat::CreateThread(WaitThenExit, go, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, plat::GetCurrentThreadId());
    EXPECT_EQ(plat::WaitForSingleObject(thread, 0), plat::kWaitTimeout);
    uint32_t code = 0;
    EXPECT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0x103u);
    plat::SetEvent(go);
    EXPECT_EQ(plat::WaitForSingleObject(thread, plat::kInfinite), plat::kWaitObject0);
    EXPECT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    plat::CloseHandle(thread);
    plat::CloseHandle(go);
}

TEST(WaitableTimer, ComesDueAfterItsRelativeTimeAndStaysSignalledWhenManualReset) {
    plat::Handle timer = plat::CreateWaitableTimerW(true);
    plat::Handle never = plat::CreateEventW(false, false);
    ASSERT_NE(timer, nullptr);
    plat::Handle both[] = {never, timer};
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 0), plat::kWaitTimeout)
        << "an unarmed timer is not signalled";
    ASSERT_TRUE(plat::SetWaitableTimer(timer, -10 * 10000, 0));  // 10 ms
#ifndef _WIN32
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 0), plat::kWaitTimeout);
    sim::AdvanceClock(9);
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 0), plat::kWaitTimeout);
    sim::AdvanceClock(1);
#endif
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, plat::kInfinite), plat::kWaitObject0 + 1);
    EXPECT_EQ(plat::WaitForSingleObject(timer, 0), plat::kWaitObject0) << "manual reset stays";
    // Arming anew resets it.
    ASSERT_TRUE(plat::SetWaitableTimer(timer, -60000LL * 10000, 0));
    EXPECT_EQ(plat::WaitForSingleObject(timer, 0), plat::kWaitTimeout);
    EXPECT_TRUE(plat::CloseHandle(timer));
    EXPECT_TRUE(plat::CloseHandle(never));
}

TEST(WaitableTimer, WaitForMultipleAnswersTheFirstSignalledAndRefusesBadHandles) {
    plat::Handle a = plat::CreateEventW(true, true);
    plat::Handle b = plat::CreateEventW(false, true);
    plat::Handle both[] = {a, b};
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, true, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::WaitForSingleObject(b, 0), plat::kWaitTimeout)
        << "waiting for all consumed the auto-reset event";
    EXPECT_EQ(plat::WaitForMultipleObjects(0, both, false, 0), plat::kWaitFailed);
    plat::CloseHandle(b);
#ifndef _WIN32  // Windows may reuse the value at once
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 0), plat::kWaitFailed);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
#endif
    plat::CloseHandle(a);
}

TEST(ThreadPriority, IsTheCallingThreadsOwnAndRestorable) {
    plat::Handle self = plat::GetCurrentThread();
    const int32_t before = plat::GetThreadPriority(self);
    ASSERT_NE(before, plat::kThreadPriorityErrorReturn);
    ASSERT_TRUE(plat::SetThreadPriority(self, plat::kThreadPriorityBelowNormal));
    EXPECT_EQ(plat::GetThreadPriority(self), plat::kThreadPriorityBelowNormal);
    int32_t other = plat::kThreadPriorityErrorReturn;
    std::thread([&] { other = plat::GetThreadPriority(plat::GetCurrentThread()); }).join();
    EXPECT_EQ(other, plat::kThreadPriorityNormal) << "another thread's priority changed";
    EXPECT_FALSE(plat::SetThreadPriority(self, 7)) << "not a priority Windows knows";
    EXPECT_TRUE(plat::SetThreadPriority(self, before));
    EXPECT_EQ(plat::GetThreadPriority(self), before);
}

#ifndef _WIN32
TEST(SimClock, TimedWaitEndsOnlyWhenTheClockPassesItsDeadline) {
    const int32_t handlesBefore = sim::LiveHandles();
    plat::Handle event = plat::CreateEventW(true, false);
    const uint32_t start = plat::GetTickCount();
    std::atomic<uint32_t> result{0xDEAD};
    std::thread waiter([&] { result = plat::WaitForSingleObject(event, 60000); });
    EXPECT_TRUE(tarv_testing::Await([] { return sim::BlockedWaiters() != 0; })) << "the waiter never waited";
    sim::AdvanceClock(59999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 0xDEADu) << "woke before the deadline";
    sim::AdvanceClock(1);
    waiter.join();
    EXPECT_EQ(result.load(), plat::kWaitTimeout);
    EXPECT_EQ(plat::GetTickCount() - start, 60000u);
    plat::CloseHandle(event);
    EXPECT_EQ(sim::LiveHandles(), handlesBefore);
}

// A thread is never left running or mid-exit when the program ends: one that
// has returned is joined, one still inside its procedure fails the program.
TEST(SimThreadsAtExit, AThreadThatReturnedIsJoinedAndOneStillRunningFailsTheProgram) {
    // A fresh process for each: a forked child would inherit the records of
    // this process's threads, but not the threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto endWith = [](bool leaveOneRunning) {
        setenv("TARV_SIM_EXIT_WAIT_MS", "0", 1);
        plat::Handle done = plat::CreateThread([](void*) -> uint32_t { return 0; }, nullptr, nullptr);
        plat::WaitForSingleObject(done, plat::kInfinite);
        if (leaveOneRunning) {
            static plat::Handle never = plat::CreateEventW(true, false);
            plat::CreateThread([](void*) -> uint32_t { return plat::WaitForSingleObject(never, plat::kInfinite); },
                               nullptr, nullptr);
        }
        std::exit(0);
    };
    EXPECT_EXIT(endWith(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(endWith(true), ::testing::ExitedWithCode(70), "simulated thread still running at exit");
}
#endif

}  // namespace
