// The real module with the shipped catalog against the stand-in host: the
// whole Start and Stop in the contract's order, a check cycle of every item
// through its provider, failures of any host call and of any allocation,
// and Start/Stop cycles while other threads call in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <tarv/agent/diagnostic.h>
#include <tarv/agent/events.h>
#include <tarv/agent/notification.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/autodiag/item_table.h>
#include <tarv/framework/values.h>

#include <tarv/standins/slot_call.h>

#include <tarv/testing/await.h>

#include "guest_fixture.h"

namespace autodiag_test {
namespace {

using Calls = std::vector<std::string>;

// The provider component an item's check asks the host for, as the host's
// log writes it; null for the module's own.
std::string Component(const autodiag::ItemRow& row) {
    if (row.provider == autodiag::kOwnProvider) return {};
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned{row.provider});
    return text;
}

// The items a group lists.
size_t InGroup(uint32_t group) {
    return autodiag::CountRows([&](const autodiag::ItemRow& row) { return (row.groups & autodiag::G(group)) != 0; });
}

template <class T>
T* View(ITarvGuest* guest) {
    void* got = nullptr;
    EXPECT_EQ(guest->QueryInterface(T::kIid, &got), 0);
    return static_cast<T*>(got);
}

class CycleTest : public GuestTest {
protected:
    void SetUp() override {
        GuestTest::SetUp();
        host->ShipCatalog();
    }
    // The host's calls since the last take, without the catalog reading's
    // element calls.
    Calls Take() {
        Calls out;
        for (const std::string& c : host->Calls()) {
            if (c.rfind("XmlElement.", 0) != 0) out.push_back(c);
        }
        host->ClearCalls();
        return out;
    }
    // Waits on the real clock until a cycle asked for the order's last item n times.
    void AwaitCycles(uint32_t n) {
        TARV_AWAIT(host->ChecksOf(autodiag::kLastCheckedItem) >= n, n << " check cycles");
    }
};

TEST_F(CycleTest, StartAndStopRunToTheirEndInTheContractsOrder) {
    ITarvGuest* guest = NewGuest();
    ASSERT_TRUE(guest->Initialize(host->Host()));
    Take();
    EXPECT_TRUE(guest->Start(0));
    EXPECT_EQ(StateOf(guest), kGuestStarted);
    const Calls start = Joined(kStartCallsBeforeTheCatalog, {
        "Resources.GetResource DovazCatalog",
        "Resource.Open 1 1",
        "Stream.Length",
        "Stream.Read " + std::to_string(standin::ServiceHost::ShippedCatalog().size()),
        "Stream.Close 1",
        "Host.QueryInterface IXmlService",
        "Xml.Parse",
        "Xml.Document",
        "Xml.Root",
        "Xml.Release",
        "Host.GetService 0x4001000 INotificationService",
        "Notification.RegisterConsumer",
        "Host.GetService 0x4001000 INotificationService",
        "Notification.RegisterProvider",
        "Host.GetService 0x4008000 ISystemEventService",
        "SystemEvents.CreateRegistration",
        "SystemEvents.Register 7",
        // The memory diagnostic made for items 15 and 28 reads its limits.
        "HostConfigurable.GetValue 0 0x400B006",
    });
    EXPECT_EQ(Take(), start);
    EXPECT_EQ(host->Consumers(), 1);
    EXPECT_EQ(host->Providers(), 1);
    EXPECT_EQ(host->SystemEventHandlers(), 1);
    EXPECT_EQ(host->Configurables(), 1);
    EXPECT_EQ(host->Watchers(), 1);
    EXPECT_TRUE(guest->Stop());
    EXPECT_EQ(StateOf(guest), kGuestInitialized);
    const Calls stop = {
        "SystemEvents.Unregister 7",
        "SystemEvents.ReleaseRegistration",
        "Subscription.UnregisterConcerned 0x400B000",
        "Subscription.UnregisterConfigurable 0x400B000",
        "Host.GetService 0x4001000 INotificationService",
        "Notification.UnregisterProvider",
        "Host.GetService 0x4001000 INotificationService",
        "Notification.UnregisterConsumer",
    };
    EXPECT_EQ(Take(), stop);
    EXPECT_TRUE(guest->Uninitialize());
    EXPECT_EQ(module.release(guest), 1);
    ExpectHostBalanced();
}

TEST_F(CycleTest, TheWorkersCycleChecksEveryCatalogItemInTheOrderThroughItsProvider) {
    host->SetCheckAnswers(11, {{1, 21, 0}});
    ITarvGuest* guest = NewGuest();
    guest->Initialize(host->Host());
    ASSERT_TRUE(guest->Start(0));
    Take();
    auto* events = View<ITarvServiceEvents>(guest);
    events->OnServiceStarted();
    ASSERT_NO_FATAL_FAILURE(AwaitCycles(1));
    auto* diagnostics = View<IDiagnosticManager>(guest);
    uint16_t count = 0;
    DiagnosticStatusEntry* records = nullptr;
    double health = -1.0;
    // Taken under the main lock: after the cycle that asked for the last item.
    EXPECT_EQ(diagnostics->GetDiagnosticInfo(false, &count, &records, &health), kDiagnosticDone);
    Calls expected;
    for (const autodiag::ItemRow& row : autodiag::kItems) {
        if (row.provider != autodiag::kOwnProvider) {
            expected.push_back("Host.GetService " + Component(row) + " IDiagnostic");
            expected.push_back("Diagnostic.Check " + std::to_string(row.id));
        } else {
            // The module's own provider, in its warm-up: the flag and the host's uptime.
            expected.insert(expected.end(), {"Host.QueryInterface IConfigTransport", "Transport.Query 0 0x4001003",
                                             "Transport.Query 0 0x400972D"});
        }
    }
    // The checks' calls, without those of the side actions between them
    // (the anti-virus and firewall probes of the Security Center upkeep).
    Calls cycle;
    for (const std::string& c : Take()) {
        const bool check = c.find(" IDiagnostic") != std::string::npos || c.rfind("Diagnostic.Check", 0) == 0 ||
                           c == "Host.QueryInterface IConfigTransport" || c == "Transport.Query 0 0x4001003" ||
                           c == "Transport.Query 0 0x400972D";
        if (check) cycle.push_back(c);
    }
    cycle.resize(std::min(cycle.size(), expected.size()));
    EXPECT_EQ(cycle, expected);
    ASSERT_EQ(count, std::size(autodiag::kItems));
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t item = autodiag::kItems[i].id;
        EXPECT_EQ(records[i].itemId, item);
        // The module's own items are in order while the host warms up.
        EXPECT_EQ(records[i].errorId, item == 11 ? 21 : 1) << item;
    }
    EXPECT_DOUBLE_EQ(health, 80.0) << "the firewall off weighs 20";
    void* array = records;
    diagnostics->FreeInfo(&array);
    EXPECT_TRUE(guest->Stop());
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0) << "Stop waited for the worker";
    events->Release();
    diagnostics->Release();
    guest->Uninitialize();
    EXPECT_EQ(module.release(guest), 1);
    ExpectHostBalanced();
}

TEST_F(CycleTest, TheDiagnosticManagerAnswersByItsSlotNumbers) {
    using tarv_test::Slot;
    host->SetCheckAnswers(5, {{1, 9, 3}});
    ITarvGuest* guest = NewGuest();
    guest->Initialize(host->Host());
    ASSERT_TRUE(guest->Start(0));
    auto* diagnostics = View<IDiagnosticManager>(guest);
    EXPECT_EQ(Slot<uint32_t>(diagnostics, 3), kDiagnosticDone);                        // DoDiagnostic
    EXPECT_EQ((Slot<uint32_t, uint32_t>(diagnostics, 4, 5u)), kDiagnosticInvalidGroup);  // CheckGroup
    EXPECT_EQ((Slot<uint32_t, uint32_t>(diagnostics, 5, 7u)), kDiagnosticInvalidItem);   // CheckItem
    uint16_t count = 0;
    DiagnosticStatusEntry* records = nullptr;
    double health = 0;
    EXPECT_EQ((Slot<uint32_t, bool, uint16_t*, DiagnosticStatusEntry**, double*>(
                  diagnostics, 6, false, &count, &records, &health)),
              kDiagnosticDone);                                                         // GetDiagnosticInfo
    EXPECT_EQ(count, std::size(autodiag::kItems));
    void* array = records;
    Slot<void, void**>(diagnostics, 8, &array);                                         // FreeInfo
    EXPECT_EQ((Slot<uint32_t, uint32_t, bool, uint16_t*, DiagnosticStatusEntry**, double*>(
                  diagnostics, 7, 1u, false, &count, &records, &health)),
              kDiagnosticDone);                                                         // GetItemGroupInfo
    EXPECT_EQ(count, InGroup(1));
    array = records;
    Slot<void, void**>(diagnostics, 8, &array);
    int32_t pair[2] = {0, 0};
    EXPECT_EQ((Slot<uint32_t, uint32_t, bool, int32_t*>(diagnostics, 9, 5u, false, pair)),
              kDiagnosticDone);                                                         // GetItemInfo
    EXPECT_EQ(pair[0], 9);
    EXPECT_EQ(pair[1], 3);
    diagnostics->Release();
    guest->Stop();
    guest->Uninitialize();
    EXPECT_EQ(module.release(guest), 1);
}

TEST_F(CycleTest, AHostThatDropsAStartedGuestWithoutStopLeavesNoManagerOrWorkerBehind) {
    const int32_t blocks = BIRQGP_Test_LiveBlocks();
    {
        standin::ServiceHost other;
        other.ShipCatalog();
        ITarvGuest* guest = NewGuest();
        guest->Initialize(other.Host());
        ASSERT_TRUE(guest->Start(0));
        auto* events = View<ITarvServiceEvents>(guest);
        events->OnServiceStarted();
        events->Release();
        EXPECT_EQ(module.release(guest), 1) << "the host's registrations still hold it";
        EXPECT_EQ(BIRQGP_Test_RunningThreads(), 1);
        // The host ends, giving back what it held of the guest: the last reference.
    }
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0);
    EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks) << "the manager and its catalog were freed";
}

// Initialize, Start, a cycle, the records, system event 7 and its timer,
// a status list, Stop, Uninitialize: the calls of one run.
// The product edition of the loops below. Under Wine the module binds the
// real security-center library beside it, and Wine never frees the implicit
// thread-local-storage slot of a library it unloads: each load of QORWSC
// takes one for good, and after about a thousand loads in one process (a few
// per cycle) the 1088 slots are gone and the runtime aborts. There
// the loops run an edition without firewall control and with the integration
// off, so that no run loads it.
void SetEdition(standin::ServiceHost& host) {
#if defined(_WIN32)
    host.PutValue(0, 0x4009717, new CSimpleSerializable<uint32_t>(11));
    host.PutValue(0, 0x400B003, new CSimpleSerializable<bool>(false));
#else
    host.PutValue(0, 0x4009717, new CSimpleSerializable<uint32_t>(16));
#endif
}

// The Security Center actions of one run at most, each loading QORWSC once:
// the cycle's anti-virus and firewall updates, the firewall control of event 7,
// the status list's anti-virus update, and the two of the shutdown.
constexpr uint32_t kLoadsPerRun = 8;

void RunOnce(standin::GuestModule& module, standin::ServiceHost& host) {
    ITarvGuest* guest = nullptr;
    if (module.create(0, &guest) != 1 || guest == nullptr) return;
    guest->Initialize(host.Host());
    guest->Start(0);
    auto* diagnostics = View<IDiagnosticManager>(guest);
    diagnostics->DoDiagnostic();
    uint16_t count = 0;
    DiagnosticStatusEntry* records = nullptr;
    double health = 0;
    diagnostics->GetDiagnosticInfo(true, &count, &records, &health);
    void* array = records;
    diagnostics->FreeInfo(&array);
    host.FireSystemEvent(7);
    host.AdvanceTime(30000);
    INotification* list = host.NewNotification(0x700001);
    standin::ServiceHost::SetInt(list, u"ItemList.Size", 1);
    standin::ServiceHost::SetInt(list, u"ItemList[0].ItemId", 5);
    standin::ServiceHost::SetInt(list, u"ItemList[0].ErrorId", 9);
    standin::ServiceHost::SetInt(list, u"ItemList[0].ExtendedInfo", 0);
    host.Deliver(list);
    list->Release();
    diagnostics->Release();
    guest->Stop();
    guest->Uninitialize();
    module.release(guest);
}

TEST_F(CycleTest, AnyHostCallFailingOnItsKthUseEndsBalanced) {
    standin::ServiceHost reference;
    reference.ShipCatalog();
    SetEdition(reference);
    RunOnce(module, reference);
    securityCenterLoadBound = kLoadsPerRun;
    const uint64_t calls = reference.CallsMade();
    ASSERT_GT(calls, 100u);
    reference.ClearValues();
    for (uint64_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k));
        standin::ServiceHost failing;
        failing.ShipCatalog();
        SetEdition(failing);
        failing.FailNthCall(static_cast<uint32_t>(k));
        RunOnce(module, failing);
        securityCenterLoadBound += kLoadsPerRun;
        failing.ClearValues();
        // A host that does not give its notification service to Stop keeps
        // the registration it holds of the module: the module does not ask
        // again (it never retries a host call), and traces it.
        const Calls log = failing.Calls();
        const auto unsubscribed =
            std::find(log.begin(), log.end(), "Subscription.UnregisterConfigurable 0x400B000");
        const bool stopLookupFailed =
            std::find(unsubscribed, log.end(),
                      "Host.GetService 0x4001000 INotificationService [failed]") != log.end();
        const std::vector<std::string> unbalanced = failing.Unbalanced();
        if (stopLookupFailed) {
            ASSERT_EQ(unbalanced.size(), 2u) << ::testing::PrintToString(unbalanced);
            EXPECT_NE(unbalanced[1].find("still registered"), std::string::npos);
        } else {
            ASSERT_TRUE(unbalanced.empty()) << ::testing::PrintToString(unbalanced);
        }
        ASSERT_EQ(BIRQGP_Test_RunningThreads(), 0);
    }
}

TEST_F(CycleTest, AnAllocationFailingAnywhereInStartACycleAndStopEndsBalanced) {
    for (uint32_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        standin::ServiceHost failing;
        failing.ShipCatalog();
        SetEdition(failing);
        const int32_t blocks = BIRQGP_Test_LiveBlocks();
        const uint32_t before = BIRQGP_Test_Allocations();
        BIRQGP_Test_FailAllocation(k);
        RunOnce(module, failing);
        securityCenterLoadBound += kLoadsPerRun;
        const bool reached = BIRQGP_Test_Allocations() - before >= k;
        BIRQGP_Test_FailAllocation(0);
        failing.ClearValues();
        ASSERT_TRUE(failing.Unbalanced().empty()) << ::testing::PrintToString(failing.Unbalanced());
        ASSERT_EQ(BIRQGP_Test_LiveBlocks(), blocks);
        if (!reached) {
            EXPECT_GT(k, 100u) << "the catalog alone asks for a hundred blocks and more";
            break;
        }
    }
}

// Start/Stop cycles while three host threads call in: notifications, requests
// and the Security Center switch. Each caller makes a fixed number of calls
// per cycle, so the test's own counts bound what it does (and under Wine how
// often the security-center library is loaded), whatever the machine's speed.
TEST_F(CycleTest, StartStopCyclesWithCallersOnOtherThreadsLeaveNothingBehind) {
#ifdef _WIN32
    const int kCycles = 20;  // each load of QORWSC under Wine costs a slot for good
    const int kCallsPerCycle = 2;
#else
    const int kCycles = 200;
    const int kCallsPerCycle = 8;
#endif
    const int kCallsAfterStop = 1;
    constexpr int kCallers = 3;
    // A cycle's Security Center actions: the first check's anti-virus and
    // firewall updates, the two of the shutdown, and one per switch or
    // firewall status at most, each binding the library once.
    securityCenterLoadBound = kCycles * (4 + 2 * (kCallsPerCycle + kCallsAfterStop));
    ITarvGuest* guest = NewGuest();
    guest->Initialize(host->Host());
    auto* consumer = View<INotificationConsumer>(guest);
    auto* diagnostics = View<IDiagnosticManager>(guest);
    auto* configurable = View<IConfigurable>(guest);
    auto* processor = View<ITarvProcessMessage>(guest);
    auto* events = View<ITarvServiceEvents>(guest);
    // Calls each caller may still make; a caller with none waits for more.
    std::atomic<int> budget[kCallers] = {};
    std::atomic<bool> done{false};
    auto take = [&](int caller) {
        for (;;) {
            if (done) return false;
            int left = budget[caller].load();
            if (left > 0 && budget[caller].compare_exchange_weak(left, left - 1)) return true;
            std::this_thread::yield();
        }
    };
    auto grant = [&](int calls) {
        for (auto& b : budget) b += calls;
    };
    auto spentTo = [&](int left) {
        for (auto& b : budget)
            if (b.load() > left) return false;
        return true;
    };
    // On an early way out the guest stops before the module goes.
    tarv_testing::OnExit stopped([&] { guest->Stop(); });
    tarv_testing::Threads callers([&] { done = true; });
    callers.Start([&] {
        for (int i = 0; take(0); ++i) {
            INotification* n = host->NewNotification(0x700001);
            standin::ServiceHost::SetInt(n, u"ItemList.Size", 1);
            standin::ServiceHost::SetInt(n, u"ItemList[0].ItemId", 11);
            standin::ServiceHost::SetInt(n, u"ItemList[0].ErrorId", i % 2 ? 21 : 1);
            consumer->OnNotification(n);
            n->Release();
        }
    });
    callers.Start([&] {
        while (take(1)) {
            int32_t pair[2];
            diagnostics->GetItemInfo(5, true, pair);
            ITarvMessageBase* reply = nullptr;
            processor->ProcessMessage(0, nullptr, &reply);
        }
    });
    callers.Start([&] {
        bool on = false;
        while (take(2)) {
            TarvLocalValue<bool> value{on = !on};
            configurable->SetValue(0, 0, 0x400B003, &value);
        }
    });
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        grant(kCallsPerCycle);
        ASSERT_TRUE(guest->Start(0)) << cycle;
        events->OnServiceStarted();
        // Half the calls reach the started guest, the rest meet Stop.
        TARV_AWAIT(spentTo(kCallsPerCycle / 2), "the callers' calls into the started guest, cycle " << cycle);
        ASSERT_TRUE(guest->Stop()) << cycle;
        TARV_AWAIT(spentTo(0), "the callers' calls of cycle " << cycle);
        const uint64_t afterStop = host->CallsMade();
        grant(kCallsAfterStop);  // calls into the stopped guest
        TARV_AWAIT(spentTo(0), "the callers' calls into the stopped guest, cycle " << cycle);
        ASSERT_EQ(host->CallsMade(), afterStop) << "a call into the host after Stop returned";
        ASSERT_EQ(BIRQGP_Test_RunningThreads(), 0) << cycle;
    }
    callers.Join();
    stopped.Dismiss();
    consumer->Release();
    diagnostics->Release();
    configurable->Release();
    processor->Release();
    events->Release();
    guest->Uninitialize();
    EXPECT_EQ(module.release(guest), 1);
    host->ClearValues();
}

}  // namespace
}  // namespace autodiag_test
