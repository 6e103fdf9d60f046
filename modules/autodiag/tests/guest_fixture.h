// A fresh load of the real module per test, driven only through its exports
// and interfaces, against the stand-in service host and BIRQGP.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarv/agent/guest.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>
#include <tarv/platform/thread.h>
#ifndef _WIN32
#include <tarv/sim/thread.h>
#endif

#include "library_loads.h"
#include "module_unloaded.h"

namespace autodiag_test {

inline std::u16string Widen(const char* text) {
    std::u16string out;
    for (; *text; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

// Start's host calls up to its catalog step: the subscription, then the
// manager's configuration session and the product edition it reads.
inline const std::vector<std::string> kStartCallsBeforeTheCatalog = {
    "Subscription.RegisterConfigurable 0x400B000",
    "Subscription.RegisterConcerned 0x400B000",
    "Host.QueryInterface IConfigService",
    "ConfigService.GetTransport",
    "ConfigService.GetRegistry",
    "ConfigService.OpenContainer 0x4001000 0",
    "Transport.Query 0 0x4009717",
    "Host.QueryInterface IResourceProvider",
};

// Both, in order.
inline std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline uint32_t StateOf(ITarvGuest* guest) {
    ITarvPluginInfo* info = nullptr;
    uint32_t state = 0;
    if (!guest->GetPluginInfo(&info) || info == nullptr || !info->GetState(&state)) return 0;
    return state;
}

// The count of a reference-counted view, read through AddRef/Release.
template <class T>
int32_t CountOf(T* object) {
    object->AddRef();
    return object->Release();
}

class GuestTest : public ::testing::Test {
protected:
    void SetUp() override {
        blocksBefore_ = BIRQGP_Test_LiveBlocks();
#ifndef _WIN32
        handlesBefore_ = sim::LiveHandles();
#endif
        BIRQGP_Test_Reset();
        ASSERT_TRUE(module.Load(Widen(TARV_MODULE_PATH))) << "cannot load " << TARV_MODULE_PATH;
    }

    void TearDown() override {
        // Every test ends with the host's objects and registrations back
        // where they started, before the host drops what a guest left behind.
        if (host) ExpectHostBalanced();
        host.reset();
        module.Unload();
        // Each test gets a fresh copy of the module-wide values.
        EXPECT_FALSE(tarv_module_test::StillLoaded(TARV_MODULE_PATH))
            << "the module stayed loaded after its last FreeLibrary";
        EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocksBefore_) << "blocks of the module not freed";
        EXPECT_EQ(BIRQGP_Test_Faults(), 0u) << "bad frees or arguments at BIRQGP";
        EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0) << "a thread of the module outlived it";
        EXPECT_TRUE(securityCenterLoads_.Counting());
        EXPECT_LE(securityCenterLoads_.Count(), securityCenterLoadBound)
            << "loads of the security-center library beyond the test's own counts";
#ifndef _WIN32
        EXPECT_EQ(sim::LiveHandles(), handlesBefore_) << "handles of the module not closed";
#endif
    }

    ITarvGuest* NewGuest() {
        ITarvGuest* guest = nullptr;
        EXPECT_EQ(module.create(0, &guest), 1);
        EXPECT_NE(guest, nullptr);
        return guest;
    }

    // Every object the host handed out is back where it started.
    void ExpectHostBalanced() {
        std::vector<std::string> unbalanced = host->Unbalanced();
        EXPECT_TRUE(unbalanced.empty()) << ::testing::PrintToString(unbalanced);
    }

    standin::GuestModule module;
    std::unique_ptr<standin::ServiceHost> host = std::make_unique<standin::ServiceHost>();
    // Each Security Center action loads QORWSC once; under Wine a process has
    // room for about a thousand loads in all, so a test says what its counts
    // allow. A test of a few actions stays within the default.
    uint32_t securityCenterLoadBound = 32;

private:
    LibraryLoads securityCenterLoads_{"QORWSC.dll"};
    int32_t blocksBefore_ = 0;
    int32_t handlesBefore_ = 0;
};

}  // namespace autodiag_test
