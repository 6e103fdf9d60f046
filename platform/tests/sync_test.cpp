#include "tarv/platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    plat::CriticalSection cs;
    plat::InitializeCriticalSection(&cs);
    plat::EnterCriticalSection(&cs);
    EXPECT_TRUE(plat::TryEnterCriticalSection(&cs));  // owner enters again

    bool otherGotIt = true;
    std::thread([&] { otherGotIt = plat::TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt);

    plat::LeaveCriticalSection(&cs);
    std::thread([&] { otherGotIt = plat::TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt) << "one Leave of two Enters must keep it held";

    plat::LeaveCriticalSection(&cs);
    std::thread([&] {
        otherGotIt = plat::TryEnterCriticalSection(&cs);
        if (otherGotIt) plat::LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGotIt);
    plat::DeleteCriticalSection(&cs);
}

TEST(CriticalSection, GuardsConcurrentUpdates) {
    plat::CriticalSection cs;
    plat::InitializeCriticalSection(&cs);
    int64_t total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                plat::EnterCriticalSection(&cs);
                total += 1;
                plat::LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(total, 80000);
    plat::DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesAreThoseOfWin32) {
    volatile int32_t v = 5;
    EXPECT_EQ(plat::InterlockedIncrement(&v), 6);
    EXPECT_EQ(plat::InterlockedDecrement(&v), 5);
    EXPECT_EQ(plat::InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(plat::InterlockedCompareExchange(&v, 1, 7), 9);  // no match: unchanged
    EXPECT_EQ(v, 9);
    EXPECT_EQ(plat::InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);

    int a = 0, b = 0;
    void* volatile p = &a;
    EXPECT_EQ(plat::InterlockedCompareExchangePointer(&p, &b, &b), &a);
    EXPECT_EQ(p, &a);
    EXPECT_EQ(plat::InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(p, &b);
}

TEST(Interlocked, CountsFromManyThreadsAreExact) {
    volatile int32_t count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                plat::InterlockedIncrement(&count);
                plat::InterlockedDecrement(&count);
                plat::InterlockedIncrement(&count);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(count, 80000);
}

TEST(LastError, BelongsToTheThread) {
    // Thread start and join may change the caller's value on Windows, so the
    // two threads set theirs while both are running.
    std::atomic<int> step{0};
    uint32_t seenByOther = 0;
    std::thread other([&] {
        plat::SetLastError(5);
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        seenByOther = plat::GetLastError();
    });
    while (step.load() != 1) std::this_thread::yield();
    plat::SetLastError(1234);
    const uint32_t seenHere = plat::GetLastError();
    step = 2;
    other.join();
    EXPECT_EQ(seenByOther, 5u);
    EXPECT_EQ(seenHere, 1234u);
}

}  // namespace
