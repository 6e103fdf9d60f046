#include "tarv/platform/sync.h"

#include <gtest/gtest.h>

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
    plat::SetLastError(1234);
    uint32_t seen = 0;
    std::thread([&] {
        plat::SetLastError(5);
        seen = plat::GetLastError();
    }).join();
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(plat::GetLastError(), 1234u);
}

}  // namespace
