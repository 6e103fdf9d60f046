// The ports the security-center library stands on, on both adapters: named
// mutexes, the version, kernel32's functions bound by name, attribute lists,
// the process heap and GUID text. What one adapter answers, the other does.
#include <gtest/gtest.h>

#include <tarv/testing/await.h>

#include <cstring>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tarv/platform/com.h"
#include "tarv/platform/heap.h"
#include "tarv/platform/module.h"
#include "tarv/platform/mutex.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/process.h"
#include "tarv/platform/sync.h"
#include "tarv/platform/thread.h"
#include "tarv/platform/version.h"
#ifndef _WIN32
#include "tarv/sim/calls.h"
#include "tarv/sim/mutex.h"
#include "tarv/sim/thread.h"
#endif

namespace {

class Ports : public ::testing::Test {
protected:
#ifndef _WIN32
    void SetUp() override { sim::Reset(); }
    void TearDown() override { EXPECT_EQ(sim::LiveHandles(), 0); }
#endif
};

// The answer of a wait from another thread.
uint32_t WaitElsewhere(plat::Handle h, uint32_t ms) {
    return std::async(std::launch::async, [h, ms] {
               const uint32_t r = plat::WaitForSingleObject(h, ms);
               if (r == plat::kWaitObject0 || r == plat::kWaitAbandoned) plat::ReleaseMutex(h);
               return r;
           })
        .get();
}

TEST_F(Ports, ANamedMutexIsOneObjectOwnedByOneThreadAtATime) {
    const char16_t* name = u"Local\\tarv_ports_mutex";
    plat::ScopedHandle first(plat::CreateMutexW(false, name));
    ASSERT_TRUE(first);
    EXPECT_EQ(plat::GetLastError(), 0u);
    plat::ScopedHandle second(plat::CreateMutexW(true, name));
    ASSERT_TRUE(second);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
    // initialOwner does not take a mutex that exists.
    EXPECT_EQ(WaitElsewhere(first.get(), 0), plat::kWaitObject0);

    plat::ScopedHandle waiter(plat::OpenMutexW(plat::kSynchronize, false, name));
    ASSERT_TRUE(waiter);
    ASSERT_EQ(plat::WaitForSingleObject(waiter.get(), 0), plat::kWaitObject0);
    ASSERT_EQ(plat::WaitForSingleObject(first.get(), 0), plat::kWaitObject0) << "the owner may enter again";
    EXPECT_EQ(WaitElsewhere(second.get(), 0), plat::kWaitTimeout);
    EXPECT_TRUE(plat::ReleaseMutex(waiter.get())) << "a handle opened for SYNCHRONIZE releases";
    EXPECT_EQ(WaitElsewhere(second.get(), 0), plat::kWaitTimeout) << "still held once";
    EXPECT_TRUE(plat::ReleaseMutex(first.get()));
    EXPECT_FALSE(plat::ReleaseMutex(first.get()));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorNotOwner);
    EXPECT_EQ(WaitElsewhere(second.get(), 0), plat::kWaitObject0);
}

TEST_F(Ports, AMutexEndsWithItsLastHandle) {
    const char16_t* name = u"Local\\tarv_ports_gone";
    EXPECT_EQ(plat::OpenMutexW(plat::kSynchronize, false, name), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    {
        plat::ScopedHandle m(plat::CreateMutexW(false, name));
        plat::ScopedHandle opened(plat::OpenMutexW(plat::kSynchronize, false, name));
        EXPECT_TRUE(opened);
    }
    EXPECT_EQ(plat::OpenMutexW(plat::kSynchronize, false, name), nullptr);
}

// A thread that ends owning the mutex abandons it: the next wait owns it.
TEST_F(Ports, AnAbandonedMutexIsOwnedByTheWaiterThatSeesIt) {
    const char16_t* name = u"Local\\tarv_ports_abandoned";
    plat::ScopedHandle m(plat::CreateMutexW(false, name));
#ifdef _WIN32
    std::thread([&] { plat::WaitForSingleObject(m.get(), 0); }).join();
#else
    sim::AbandonMutex(name);
#endif
    EXPECT_EQ(plat::WaitForSingleObject(m.get(), 0), plat::kWaitAbandoned);
    EXPECT_EQ(WaitElsewhere(m.get(), 0), plat::kWaitTimeout) << "the waiter owns it";
    EXPECT_TRUE(plat::ReleaseMutex(m.get()));
    EXPECT_EQ(plat::WaitForSingleObject(m.get(), 0), plat::kWaitObject0) << "and abandonment is told once";
    plat::ReleaseMutex(m.get());
}

TEST_F(Ports, ThePlainVersionFormLeavesTheExtendedFieldsAlone) {
    plat::OsVersionInfoEx info;
    std::memset(&info, 0xAA, sizeof info);
    info.osVersionInfoSize = plat::kOsVersionInfoSize;
    ASSERT_TRUE(plat::GetVersionExW(&info));
    EXPECT_EQ(info.platformId, plat::kVerPlatformWin32Nt);
    EXPECT_EQ(info.servicePackMajor, 0xAAAAu);
    EXPECT_EQ(info.productType, 0xAAu);
    std::memset(&info, 0, sizeof info);
    info.osVersionInfoSize = plat::kOsVersionInfoExSize;
    ASSERT_TRUE(plat::GetVersionExW(&info));
    EXPECT_GE(info.majorVersion, 5u);
    EXPECT_NE(info.productType, 0u);
    info.osVersionInfoSize = 200;
    EXPECT_FALSE(plat::GetVersionExW(&info));
}

TEST_F(Ports, KernelFunctionsAreBoundByNameWithoutAReference) {
    plat::Module* kernel = plat::GetModuleHandleW(u"kernel32");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(plat::GetModuleHandleW(u"Kernel32.dll"), kernel);
    auto native = reinterpret_cast<plat::GetNativeSystemInfoFn>(plat::GetProcAddress(kernel, "GetNativeSystemInfo"));
    ASSERT_NE(native, nullptr);
    plat::SystemInfo info{};
    native(&info);
    EXPECT_NE(info.pageSize, 0u);
    EXPECT_EQ(plat::GetProcAddress(kernel, "NoSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorProcNotFound);
    EXPECT_EQ(plat::GetModuleHandleW(u"not_loaded_at_all.dll"), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorModNotFound);
}

TEST_F(Ports, AnAttributeListSaysItsSizeThenLivesInTheCallersMemory) {
    plat::Module* kernel = plat::GetModuleHandleW(u"kernel32");
    auto initialize = reinterpret_cast<plat::InitializeProcThreadAttributeListFn>(
        plat::GetProcAddress(kernel, "InitializeProcThreadAttributeList"));
    auto remove = reinterpret_cast<plat::DeleteProcThreadAttributeListFn>(
        plat::GetProcAddress(kernel, "DeleteProcThreadAttributeList"));
    ASSERT_TRUE(initialize && remove);
    size_t size = 0;
    EXPECT_EQ(initialize(nullptr, 1, 0, &size), 0);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInsufficientBuffer);
    ASSERT_GT(size, 0u);
    size_t small = size - 1;
    void* block = plat::HeapAlloc(plat::GetProcessHeap(), plat::kHeapZeroMemory, size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(initialize(block, 1, 0, &small), 0);
    EXPECT_EQ(initialize(block, 1, 0, &size), 1);
    remove(block);
    EXPECT_TRUE(plat::HeapFree(plat::GetProcessHeap(), 0, block));
    EXPECT_TRUE(plat::HeapFree(plat::GetProcessHeap(), 0, nullptr));
}

TEST_F(Ports, GuidTextIsTheRegistryForm) {
    const plat::Guid g{0x1A2B3C4D, 0x5E6F, 0x7A8B, {0x9C, 0xAD, 0xBE, 0xCF, 0xD0, 0xE1, 0xF2, 0x01}};
    char16_t text[40];
    ASSERT_EQ(plat::StringFromGUID2(g, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{1A2B3C4D-5E6F-7A8B-9CAD-BECFD0E1F201}");
    EXPECT_EQ(plat::StringFromGUID2(g, text, 38), 0);
}

#ifndef _WIN32
// Natively the waits run on the simulated clock: a mutex held elsewhere is
// waited for exactly as long as asked.
TEST_F(Ports, AMutexWaitEndsWhenTheSimulatedClockPassesIt) {
    plat::ScopedHandle m(plat::CreateMutexW(false, u"Local\\tarv_ports_clock"));
    ASSERT_EQ(plat::WaitForSingleObject(m.get(), 0), plat::kWaitObject0);
    auto waiter = std::async(std::launch::async, [&] { return plat::WaitForSingleObject(m.get(), 30000); });
    EXPECT_TRUE(tarv_testing::Await([] { return sim::BlockedWaiters() != 0; })) << "the waiter never waited";
    sim::AdvanceClock(29999);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    sim::AdvanceClock(1);
    EXPECT_EQ(waiter.get(), plat::kWaitTimeout);
    EXPECT_TRUE(plat::ReleaseMutex(m.get()));
}

// What a caller may do with a mutex depends on what it was granted.
TEST_F(Ports, AMutexGrantsWhatItsOwnerAllows) {
    const char16_t* name = u"Global\\tarv_ports_restricted";
    sim::RestrictMutex(name, plat::kSynchronize);
    EXPECT_EQ(plat::CreateMutexW(false, name), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    EXPECT_EQ(plat::OpenMutexW(plat::kMutexAllAccess, false, name), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    plat::ScopedHandle m(plat::OpenMutexW(plat::kSynchronize, false, name));
    ASSERT_TRUE(m);
    EXPECT_EQ(plat::WaitForSingleObject(m.get(), 0), plat::kWaitObject0);
    EXPECT_TRUE(plat::ReleaseMutex(m.get()));
    // A handle without SYNCHRONIZE cannot be waited on.
    sim::RestrictMutex(u"Global\\tarv_ports_query", plat::kMutexAllAccess);
    plat::ScopedHandle query(plat::OpenMutexW(plat::kMutantQueryState, false, u"Global\\tarv_ports_query"));
    ASSERT_TRUE(query);
    EXPECT_EQ(plat::WaitForSingleObject(query.get(), 0), plat::kWaitFailed);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
}
#endif

}  // namespace
