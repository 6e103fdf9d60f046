#include "tarv/platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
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
    EXPECT_EQ(plat::WaitForSingleObject(autoEvent, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(autoEvent, 0), plat::WAIT_TIMEOUT);
    EXPECT_EQ(plat::WaitForSingleObject(manualEvent, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(manualEvent, 0), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(plat::ResetEvent(manualEvent));
    EXPECT_EQ(plat::WaitForSingleObject(manualEvent, 0), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(plat::CloseHandle(autoEvent));
    EXPECT_TRUE(plat::CloseHandle(manualEvent));
}

TEST(Event, ClosedHandleFailsWithInvalidHandle) {
    plat::Handle event = plat::CreateEventW(true, false);
    ASSERT_TRUE(plat::CloseHandle(event));
#ifndef _WIN32  // Windows may reuse the value at once
    EXPECT_FALSE(plat::SetEvent(event));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
    EXPECT_EQ(plat::WaitForSingleObject(event, 0), plat::WAIT_FAILED);
#endif
}

uint32_t WaitThenExit(void* arg) {
    plat::WaitForSingleObject(static_cast<plat::Handle>(arg), plat::INFINITE);
    return 42;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEnds) {
    plat::Handle go = plat::CreateEventW(false, false);
    uint32_t id = 0;
    plat::Handle thread = plat::CreateThread(WaitThenExit, go, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, plat::GetCurrentThreadId());
    EXPECT_EQ(plat::WaitForSingleObject(thread, 0), plat::WAIT_TIMEOUT);
    uint32_t code = 0;
    EXPECT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0x103u);
    plat::SetEvent(go);
    EXPECT_EQ(plat::WaitForSingleObject(thread, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    plat::CloseHandle(thread);
    plat::CloseHandle(go);
}

#ifndef _WIN32
TEST(SimClock, TimedWaitEndsOnlyWhenTheClockPassesItsDeadline) {
    const int32_t handlesBefore = sim::LiveHandles();
    plat::Handle event = plat::CreateEventW(true, false);
    const uint32_t start = plat::GetTickCount();
    std::atomic<uint32_t> result{0xDEAD};
    std::thread waiter([&] { result = plat::WaitForSingleObject(event, 60000); });
    while (sim::BlockedWaiters() == 0) std::this_thread::yield();
    sim::AdvanceClock(59999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 0xDEADu) << "woke before the deadline";
    sim::AdvanceClock(1);
    waiter.join();
    EXPECT_EQ(result.load(), plat::WAIT_TIMEOUT);
    EXPECT_EQ(plat::GetTickCount() - start, 60000u);
    plat::CloseHandle(event);
    EXPECT_EQ(sim::LiveHandles(), handlesBefore);
}
#endif

}  // namespace
