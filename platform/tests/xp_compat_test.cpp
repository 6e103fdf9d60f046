// The binaries carry their own GetTickCount64 import slot (Windows XP lacks
// the function); it must answer what the system's function answers.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using TickCount64Fn = ULONGLONG(WINAPI*)();
#if defined(_WIN64)
extern "C" TickCount64Fn tarv_imp_GetTickCount64 __asm__("__imp_GetTickCount64");
#else
extern "C" TickCount64Fn tarv_imp_GetTickCount64 __asm__("__imp__GetTickCount64@0");
#endif

namespace {

TEST(XpCompat, TickCount64SlotAgreesWithTheSystem) {
    auto real = reinterpret_cast<TickCount64Fn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));
    ASSERT_NE(real, nullptr) << "the test system has GetTickCount64";
    const ULONGLONG before = real();
    const ULONGLONG ours = tarv_imp_GetTickCount64();
    const ULONGLONG after = real();
    EXPECT_LE(before, ours);
    EXPECT_LE(ours, after);
}

TEST(XpCompat, TimedWaitsOfTheThreadLibraryStillTime) {
    // A timed wait goes through the thread library's tick count.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cv.wait_for(lock, std::chrono::milliseconds(30)), std::cv_status::timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

}  // namespace
#endif
