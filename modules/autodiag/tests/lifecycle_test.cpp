// Initialize, Start, Stop and Uninitialize against the stand-in host: the
// host calls in order, the states, the gate, the worker and the balances.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <tarv/agent/events.h>
#include <tarv/agent/notification.h>
#include <tarv/framework/config.h>
#include <tarv/framework/values.h>
#include <tarv/platform/clock.h>

#include <tarv/testing/await.h>

#include "guest_fixture.h"
#include "trace_records.h"

namespace autodiag_test {
namespace {

using Calls = std::vector<std::string>;

// With an empty host store: the binding, then the module's own flags read
// through the host's configurable, 0x400B002 written false as it has none.
const Calls kInitializeCalls = {
    "Host.QueryInterface IConfigSubscription",
    "Host.QueryInterface IConfigTransport",
    "Host.QueryInterface IConfigService",
    "ConfigService.OpenContainer 0x400B000 0",
    "HostConfigurable.GetValue 0 0x400B002",
    "HostConfigurable.SetValue 0 0x400B002",
    "HostConfigurable.GetValue 0 0x400B003",
    "HostConfigurable.GetValue 0 0x400B005",
};
// Start up to its catalog step, which fails: the catalog cannot be loaded.
// The registrations of the failed Start are undone at once.
const Calls kFailedStartCalls = Joined(kStartCallsBeforeTheCatalog,
                                       {
                                           "Subscription.UnregisterConcerned 0x400B000",
                                           "Subscription.UnregisterConfigurable 0x400B000",
                                       });
// The notification service is asked for once per unregistration, not kept between them, so its
// GetService line appears twice. Whole lists are compared, so the provider leaving before the
// consumer is part of what is checked.
const Calls kStopCalls = {
    "Host.GetService 0x4001000 INotificationService",
    "Notification.UnregisterProvider",
    "Host.GetService 0x4001000 INotificationService",
    "Notification.UnregisterConsumer",
};

// Works on the fixture's host, which a test may replace. TearDown checks the balance of the host
// it finds at the end, so a test that goes through several hosts checks each one before replacing
// it.
class LifeCycleTest : public GuestTest {
protected:
    // Copies the log and then empties it, so each expected list covers just the calls made since
    // the previous Take. Skipping one after a phase would mix that phase's calls into the next
    // comparison.
    Calls Take() {
        Calls calls = host->Calls();
        host->ClearCalls();
        return calls;
    }
};

TEST_F(LifeCycleTest, HostCallsAndStatesInTheContractsOrder) {
    ITarvGuest* guest = NewGuest();
    EXPECT_TRUE(guest->Initialize(host->Host()));
    EXPECT_EQ(StateOf(guest), kGuestInitialized);
    EXPECT_EQ(Take(), kInitializeCalls);

    // The default host offers no resource provider, so Start gets through its registrations and
    // then fails at the catalog step.
    EXPECT_FALSE(guest->Start(0)) << "no catalog can be loaded";
    // A failed Start still moves the state to started. The caller therefore owes a Stop, and the
    // Stop below does its full unregistration work.
    EXPECT_EQ(StateOf(guest), kGuestStarted);
    EXPECT_EQ(Take(), kFailedStartCalls);
    // The host's own counts back up the call log: the two Unregister calls must really have
    // removed what this Start registered.
    EXPECT_EQ(host->Configurables(), 0);
    EXPECT_EQ(host->Watchers(), 0);

    EXPECT_TRUE(guest->Stop());
    EXPECT_EQ(StateOf(guest), kGuestInitialized);
    EXPECT_EQ(Take(), kStopCalls);

    EXPECT_TRUE(guest->Uninitialize());
    EXPECT_EQ(StateOf(guest), kGuestCreated);
    // Uninitialize makes no logged host call, because the unregistering belongs to Stop.
    EXPECT_TRUE(Take().empty());
    // The counted host reference stays with the object until it ends.
    EXPECT_EQ(CountOf(host->Host()), 2);
    // Before this release the host counts 2: the reference the host's owner holds and the guest's.
    // Ending the guest gives its one back, which leaves 1.
    EXPECT_EQ(module.release(guest), 1);
    EXPECT_EQ(CountOf(host->Host()), 1);
    ExpectHostBalanced();
}

#ifndef _WIN32
// The life cycle goes to the trace port: numbered messages of the guest's
// source file, one message GUID for all of them, at information level; a
// binding without a transport says so at error level; nothing is sent
// while the consumer leaves flag bit 0 clear.
TEST_F(LifeCycleTest, LifeCycleAndBindingFailuresAreTraced) {
    using tarv_module_test::LevelsAndNumbers;
    // The records are dropped before the guest exists, so the comparison below covers exactly one
    // life from creation to Shutdown.
    sim::ClearTrace();
    ITarvGuest* guest = NewGuest();
    guest->Initialize(host->Host());
    guest->Start(0);
    guest->Stop();
    guest->Uninitialize();
    guest->Shutdown();
    // The catalog's own message (its file's GUID, number 10) says why Start failed.
    const std::vector<std::pair<int, int>> expected = {{4, 1},  {5, 25}, {4, 10}, {2, 10},
                                                       {2, 11}, {4, 15}, {4, 19}, {4, 20}};
    EXPECT_EQ(LevelsAndNumbers(), expected);
    // An assertion that ends the test, since the loop below reads record 0 and treats index 3
    // specially, which makes sense only for a list of the expected length.
    ASSERT_EQ(sim::TraceRecords().size(), expected.size());
    for (size_t i = 0; i < sim::TraceRecords().size(); ++i) {
        const bool sameFile = sim::TraceRecords()[i].messageGuid == sim::TraceRecords()[0].messageGuid;
        // Message numbers are unique per source file, not overall. Records 2 and 3 both carry
        // number 10, but record 2 is the guest's at level 4 and record 3 is the catalog's at level
        // 2, so the GUID is what tells them apart.
        EXPECT_EQ(sameFile, i != 3) << sim::TraceRecords()[i].number;
    }
    EXPECT_EQ(tarv_module_test::Traced(plat::kTraceLevelError, 10, {u"no resource provider"}).size(),
              1u);
    EXPECT_EQ(tarv_module_test::Traced(plat::kTraceLevelVerbose, 25,
                                       {u"integration true", u"at boot true"}).size(), 1u);
    module.release(guest);

    // The first guest is released before its host is replaced. The new host must have its
    // transport withdrawn before Initialize, which is when the guest asks for it.
    host = std::make_unique<standin::ServiceHost>();
    host->OfferInterface(IConfigTransport::kIid, false);
    sim::ClearTrace();
    // Level error with flag bit 0 set lets just the errors through, so the informational messages
    // of creation and Initialize drop out and the single pair {2, 4} is left.
    sim::EnableTrace(plat::kTraceLevelError, 0x1);
    guest = NewGuest();
    guest->Initialize(host->Host());
    EXPECT_EQ(LevelsAndNumbers(), (std::vector<std::pair<int, int>>{{2, 4}}))
        << "errors only: the missing transport";
    guest->Uninitialize();
    sim::ClearTrace();
    // The level admits everything and each flag but bit 0 is set, so an empty trace can be due to
    // that one bit alone.
    sim::EnableTrace(0xFF, 0xFFFFFFFEu);
    guest->Initialize(host->Host());
    guest->Uninitialize();
    EXPECT_TRUE(sim::TraceRecords().empty()) << "flag bit 0 clear";
    sim::EnableTrace(0xFF, 0xFFFFFFFFu);
    module.release(guest);
}
#endif

TEST_F(LifeCycleTest, InitializeReadsTheFlagsOnlyFromACompleteBindingAndKeepsAStoredDefault) {
    {
        // 0x400B002 already stored: read, not rewritten.
        host->PutValue(0, 0x400B002, new CSimpleSerializable<bool>(true));
        ITarvGuest* guest = NewGuest();
        guest->Initialize(host->Host());
        Calls calls = Take();
        // The log holds one line per call, so counting equal lines gives the number of writes.
        // Zero means the stored true was respected and not replaced by the default false.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "HostConfigurable.SetValue 0 0x400B002"), 0);
        // Proves that the flags were read at all. Without it the zero writes above would also pass
        // if Initialize had skipped the whole step.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "HostConfigurable.GetValue 0 0x400B005"), 1);
        guest->Uninitialize();
        module.release(guest);
        host->ClearValues();  // the next case starts from an empty store
    }
    {
        // Without the transport the binding is partial: no flag is read or written.
        host->OfferInterface(IConfigTransport::kIid, false);
        ITarvGuest* guest = NewGuest();
        EXPECT_TRUE(guest->Initialize(host->Host()));
        for (const std::string& call : Take()) {
            // With a start position of 0, rfind can match only at the very beginning, so this is a
            // prefix test: npos means the line does not start with the configurable's name.
            EXPECT_EQ(call.rfind("HostConfigurable.", 0), std::string::npos) << call;
        }
        // The default false must not be stored either. A partial binding leaves the host's store
        // as it was.
        EXPECT_FALSE(host->HasValue(0, 0x400B002));
        guest->Uninitialize();
        module.release(guest);
    }
}

TEST_F(LifeCycleTest, StartWithAResourceProviderButNoReadableCatalogAnswersFalse) {
    // Gets Start past the step at which it fails with the default host, so the failure now comes
    // from the catalog itself and not from a missing provider.
    host->OfferInterface(IResourceProvider::kIid, true);
    ITarvGuest* guest = NewGuest();
    guest->Initialize(host->Host());
    EXPECT_FALSE(guest->Start(0));
    EXPECT_EQ(StateOf(guest), kGuestStarted);
    guest->Stop();
    guest->Uninitialize();
    module.release(guest);
    // Having obtained the provider, the failed Start must also have given it back.
    ExpectHostBalanced();
}

// One way for the subscription step to fail. The two results are what the host answers to each
// registration, 0 being success; they play no part when the interface is not offered.
struct SubscriptionCase {
    const char* name;
    bool offered;
    TarvResult registerConfigurable;
    TarvResult registerConcerned;
    uint16_t traced;  // the error message of the failed step
};

TEST_F(LifeCycleTest, FailedSubscriptionAnswersFalseAndLeavesNoRegistration) {
    // The rows follow the order of the steps, so each one fails one step later than the row
    // before. In the last row the configurable is already registered when the watcher is refused,
    // which makes it the row that needs an undo.
    const SubscriptionCase cases[] = {
        {"no subscription interface", false, 0, 0, 6},
        {"configurable refused", true, TARV_E_FAIL, 0, 7},
        {"watcher refused", true, 0, TARV_E_FAIL, 8},
    };
    for (const SubscriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        host = std::make_unique<standin::ServiceHost>();
        host->OfferInterface(IConfigSubscription::kIid, c.offered);
        // The answers are set before Initialize, although they take effect in Start, where the
        // registrations are made.
        host->SetSubscriptionResults(c.registerConfigurable, c.registerConcerned);
        ITarvGuest* guest = NewGuest();
        EXPECT_TRUE(guest->Initialize(host->Host())) << "a partial binding still answers true";
        // Drops the calls of Initialize, so the search below looks at Start alone.
        host->ClearCalls();
#ifndef _WIN32
        sim::ClearTrace();
#endif
        EXPECT_FALSE(guest->Start(0));
#ifndef _WIN32
        using tarv_module_test::Traced;
        EXPECT_EQ(Traced(plat::kTraceLevelError, c.traced).size(), 1u);
        EXPECT_EQ(Traced(plat::kTraceLevelError, 11, {u"Start answers false"}).size(), 1u);
        // Without the interface the host gave no answer that could be traced, so the code is
        // looked for just in the two refused rows.
        if (c.registerConfigurable != 0 || c.registerConcerned != 0) {
            EXPECT_EQ(Traced(plat::kTraceLevelError, c.traced, {u"0x80000000"}).size(), 1u)
                << "with the host's answer";
        }
#endif
        EXPECT_EQ(StateOf(guest), kGuestStarted);
        for (const std::string& call : host->Calls()) {
            EXPECT_NE(call, "Host.QueryInterface IResourceProvider")
                << "the catalog step runs only after a subscription";
        }
        // For the refused watcher this shows the rollback: the configurable went in first and must
        // be out again when Start returns, not later at Stop.
        EXPECT_EQ(host->Configurables(), 0);
        EXPECT_EQ(host->Watchers(), 0);
        EXPECT_TRUE(guest->Stop());
        guest->Uninitialize();
        module.release(guest);
        // Checked inside the loop because the next row replaces the host, and TearDown would see
        // just the last one.
        ExpectHostBalanced();
    }
}

TEST_F(LifeCycleTest, WithoutAHostNoHostIsEverCalled) {
    ITarvGuest* guest = NewGuest();
    // A missing host is treated like a partial binding: Initialize answers true and it is Start
    // that fails. The fixture's host exists but is not handed over, so its log must stay empty to
    // the end.
    EXPECT_TRUE(guest->Initialize(nullptr));
    EXPECT_FALSE(guest->Start(0));
    EXPECT_TRUE(guest->Stop());
    EXPECT_TRUE(guest->Uninitialize());
    module.release(guest);
    EXPECT_TRUE(host->Calls().empty());
}

TEST_F(LifeCycleTest, EachGuestCallsOnlyTheHostItWasGiven) {
    // Both guests are released before this local host goes out of scope, so neither is left
    // holding a reference to it.
    standin::ServiceHost other;
    ITarvGuest* first = NewGuest();
    ITarvGuest* second = NewGuest();
    first->Initialize(host->Host());
    second->Initialize(other.Host());  // now the last host handed to the module
    host->ClearCalls();
    other.ClearCalls();
    first->Start(0);
    first->Stop();
    // Guards the next check against passing for nothing: the first guest did call a host, and it
    // was its own.
    EXPECT_FALSE(host->Calls().empty());
    EXPECT_TRUE(other.Calls().empty()) << "the first guest called the second's host";
    first->Uninitialize();
    second->Uninitialize();
    module.release(first);
    module.release(second);
    ExpectHostBalanced();
    // The fixture knows nothing of this second host, so its balance is checked here.
    EXPECT_TRUE(other.Unbalanced().empty());
}

TEST_F(LifeCycleTest, NotificationServiceAnswersDecideTheStepAndNeverLeak) {
    // Pairs the host's answer with whether the guest may use the service. A zero result with a
    // null object counts as no service, while a positive result with an object counts as success,
    // so the guest has to look at both the result and the pointer.
    struct Case {
        standin::Answer answer;
        bool used;
    };
    for (const Case c : {Case{standin::Answer::Failure, false}, Case{standin::Answer::ZeroNull, false},
                         Case{standin::Answer::PositiveWithObject, true}}) {
        host = std::make_unique<standin::ServiceHost>();
        host->SetServiceAnswer(COMPONENT_HOST_SERVICES, INotificationService::kIid, c.answer);
        ITarvGuest* guest = NewGuest();
        guest->Initialize(host->Host());
        guest->Start(0);
        host->ClearCalls();
#ifndef _WIN32
        sim::ClearTrace();
#endif
        EXPECT_TRUE(guest->Stop());
#ifndef _WIN32
        // Each service the host does not give is traced with its answer.
        EXPECT_EQ(tarv_module_test::Traced(plat::kTraceLevelError, 12, {u"0x4001000"}).size(),
                  c.used ? 0u : 2u);
#endif
        int unregistrations = 0;
        for (const std::string& call : host->Calls()) {
            // Adds 1 for each line that begins with the prefix, which covers both
            // UnregisterProvider and UnregisterConsumer. A usable service therefore gives 2.
            unregistrations += call.rfind("Notification.Unregister", 0) == 0;
        }
        EXPECT_EQ(unregistrations, c.used ? 2 : 0);
        guest->Uninitialize();
        module.release(guest);
        // Matters most for the positive answer, where the service object was handed out twice and
        // must have been released twice.
        ExpectHostBalanced();
    }
}

// ---- allocation failures ------------------------------------------------------

TEST_F(LifeCycleTest, AnAllocationFailureAnywhereFailsCleanly) {
    // The k-th allocation of the whole sequence fails, for every k the
    // sequence reaches; each run must end balanced and without a crash.
    for (uint32_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        host = std::make_unique<standin::ServiceHost>();
        const int32_t blocks = BIRQGP_Test_LiveBlocks();
        // Host and counters are set up before the failure is armed, so k counts from the guest's
        // creation on.
        const uint32_t before = BIRQGP_Test_Allocations();
        BIRQGP_Test_FailAllocation(k);
        ITarvGuest* guest = nullptr;
        if (module.create(0, &guest) == 1) {
            ASSERT_NE(guest, nullptr);
            // Initialize, Stop and Uninitialize must answer true whichever allocation fails.
            // Start's answer is left unchecked, since with this host it is false in any case.
            EXPECT_TRUE(guest->Initialize(host->Host()));
            guest->Start(0);
            EXPECT_TRUE(guest->Stop());
            EXPECT_EQ(StateOf(guest), kGuestInitialized);
            EXPECT_TRUE(guest->Uninitialize());
            EXPECT_EQ(module.release(guest), 1);
        } else {
            // A failed creation must leave the out pointer null, so that the caller has nothing to
            // release.
            EXPECT_EQ(guest, nullptr);
        }
        // Tells whether the sequence got as far as the k-th allocation. If an undisturbed sequence
        // makes 5, the run with k = 6 counts 5, 5 >= 6 is false, and the loop ends with a run in
        // which nothing failed.
        const bool reached = BIRQGP_Test_Allocations() - before >= k;
        // Disarmed before the checks, because in the last run the failure is still pending and
        // would hit some later allocation.
        BIRQGP_Test_FailAllocation(0);
        ExpectHostBalanced();
        EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks);
        if (!reached) {
            // Ending at k = 1 would mean that no allocation was ever made to fail and the loop had
            // tested nothing.
            EXPECT_GT(k, 1u) << "the sequence allocates at least the object";
            break;
        }
    }
}

TEST_F(LifeCycleTest, EveryBlockOfTheModuleComesFromBirqgp) {
    const uint32_t before = BIRQGP_Test_Allocations();
    const int32_t blocks = BIRQGP_Test_LiveBlocks();
    ITarvGuest* guest = NewGuest();
    // The first counter shows that creation allocated, the second that the memory is still held.
    // The final check then shows that it all went back.
    EXPECT_GT(BIRQGP_Test_Allocations(), before) << "the object itself";
    EXPECT_GT(BIRQGP_Test_LiveBlocks(), blocks);
    guest->Initialize(host->Host());
    guest->Start(0);
    guest->Stop();
    guest->Uninitialize();
    module.release(guest);
    EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks);
}

// ---- the gate ---------------------------------------------------------------------

class GateTest : public LifeCycleTest {
protected:
    // Leaves the guest initialized but not started, so each test opens the gate itself. The
    // consumer pointer carries a reference of its own beside the one from creation, and both must
    // be given back before the module is unloaded.
    void SetUp() override {
        LifeCycleTest::SetUp();
        guest = NewGuest();
        void* got = nullptr;
        ASSERT_EQ(guest->QueryInterface(INotificationConsumer::kIid, &got), 0);
        consumer = static_cast<INotificationConsumer*>(got);
        guest->Initialize(host->Host());
    }
    // The null checks serve a failed SetUp and the test that gives up both references itself. The
    // base part comes last because it unloads the module, whose code the releases above still run.
    void TearDown() override {
        if (consumer != nullptr) consumer->Release();
        if (guest != nullptr) {
            guest->Uninitialize();
            module.release(guest);
        }
        ExpectHostBalanced();
        LifeCycleTest::TearDown();
    }
    // A notification whose handler stays inside until Unblock.
    std::thread BlockedHandler(std::atomic<TarvResult>& answer) {
        // Blocking is switched on just while this notification is made, so it sticks to this one
        // object. Those that Notify makes later pass straight through.
        host->BlockInGetId(true);
        INotification* n = host->NewNotification(0x700003);
        host->BlockInGetId(false);
        // The thread writes to the caller's atomic, which must therefore outlive it, and drops the
        // notification once the handler is out.
        std::thread t([this, n, &answer] {
            answer = consumer->OnNotification(n);
            n->Release();
        });
        // Returning earlier would let a test call Stop before the handler is admitted, and Stop
        // would then have nothing to wait for. A timeout is recorded without leaving the function,
        // as the running thread must still reach the caller to be joined.
        if (!tarv_testing::Await([&] { return host->BlockedInGetId() != 0; })) {
            ADD_FAILURE() << "waited in vain for the handler to block in the host";
        }
        return t;
    }
    // Stop on a thread of its own; returns once Stop waits (or has returned).
    // Under Wine the clock is real: a pause long enough for Stop to reach its
    // wait stands in for watching the simulated waiters.
    std::thread StopInBackground(std::atomic<bool>& stopped) {
        // The flag is set after Stop has returned, so reading true proves the return and reading
        // false means Stop has not been seen to finish.
        std::thread stopper([this, &stopped] {
            guest->Stop();
            stopped = true;
        });
#ifndef _WIN32
        // Also ends when Stop has already returned, so a Stop that wrongly does not wait fails the
        // test's own check quickly instead of using up the time limit.
        if (!tarv_testing::Await([&] { return sim::BlockedWaiters() != 0 || stopped; })) {
            ADD_FAILURE() << "waited in vain for Stop to wait or return";
        }
#else
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
#endif
        return stopper;
    }
    TarvResult Notify() {
        INotification* n = host->NewNotification(0x700003);
        const TarvResult r = consumer->OnNotification(n);
        n->Release();
        return r;
    }

    ITarvGuest* guest = nullptr;
    INotificationConsumer* consumer = nullptr;
};

// The count of id reads is the witness for admission: an admitted handler reads the notification's
// id once, a refused one never gets that far. Start fails here for want of a catalog, yet it opens
// the gate.
TEST_F(GateTest, HandlersAreAdmittedOnlyBetweenStartAndStop) {
    EXPECT_EQ(Notify(), TARV_E_FAIL);
    EXPECT_EQ(host->NotificationIdReads(), 0) << "admitted before Start";
    guest->Start(0);
    Notify();
    EXPECT_EQ(host->NotificationIdReads(), 1) << "refused while started";
    guest->Stop();
    EXPECT_EQ(Notify(), TARV_E_FAIL);
    EXPECT_EQ(host->NotificationIdReads(), 1) << "admitted after Stop";
    EXPECT_EQ(consumer->OnNotification(nullptr), TARV_E_FAIL);
}

TEST_F(GateTest, StopWaitsForARunningHandlerInEveryRun) {
    // The second run shows that the gate and its wait are set up afresh by each Start and are not
    // used up by the first Stop.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        guest->Start(0);
        std::atomic<TarvResult> answer{1};
        std::thread handler = BlockedHandler(answer);
        std::atomic<bool> stopped{false};
        std::thread stopper = StopInBackground(stopped);
        // Gives a Stop that does not wait properly the time to return and be caught.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(stopped) << "Stop returned while a handler was inside";
        // Must come before both joins: the handler cannot leave until it is unblocked, and Stop
        // waits for the handler.
        host->Unblock();
        stopper.join();
        handler.join();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(StateOf(guest), kGuestInitialized);
        EXPECT_EQ(Notify(), TARV_E_FAIL);
    }
}

TEST_F(GateTest, AHandlerInsideHoldsAReferenceOnTheObjectUntilItLeaves) {
    guest->Start(0);
    // Compared as a difference, because the fixture and the interface pointer it holds already
    // keep references of their own.
    const int32_t before = CountOf(guest);
    std::atomic<TarvResult> answer{1};
    std::thread handler = BlockedHandler(answer);
    EXPECT_EQ(CountOf(guest), before + 1) << "the host could end the object under the handler";
    host->Unblock();
    // The handler's reference is sure to be gone only after its thread has ended, so the count is
    // read after the join.
    handler.join();
    EXPECT_EQ(CountOf(guest), before);
    guest->Stop();
}

TEST_F(GateTest, StopWithNoHandlerDoesNotWait) {
    guest->Start(0);
#ifndef _WIN32
    const uint32_t before = sim::Now();
    guest->Stop();  // would hang: nobody advances the clock
    EXPECT_EQ(sim::Now(), before);
#else
    const uint32_t before = plat::GetTickCount();
    guest->Stop();
    // Half of Stop's sixty-second limit: far above what an idle Stop needs on a slow machine, yet
    // well below a full wait. The unsigned difference stays right when the tick count wraps.
    EXPECT_LT(plat::GetTickCount() - before, 30000u) << "Stop waited for no handler";
#endif
}

#ifndef _WIN32  // sixty seconds on the simulated clock
TEST_F(GateTest, StopGivesUpOnAStuckHandlerAfterSixtySecondsAndAnotherStopWaitsAgain) {
    guest->Start(0);
    std::atomic<TarvResult> answer{1};
    std::thread handler = BlockedHandler(answer);
    std::atomic<bool> stopped{false};
    std::thread stopper = StopInBackground(stopped);
    // Stops one millisecond short of the limit. The later step of 1 makes 60000, so the two
    // together pin the limit exactly.
    sim::AdvanceClock(59999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped);
    sim::AdvanceClock(1);
    stopper.join();
    EXPECT_TRUE(stopped);
    // A second Stop, with the handler still inside, waits for it as the
    // first did: the host may release the module once it returns.
    std::atomic<bool> stoppedAgain{false};
    std::thread again = StopInBackground(stoppedAgain);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stoppedAgain) << "the second Stop returned with a handler inside";
    // The stuck handler still leaves cleanly, and a new run admits handlers.
    host->Unblock();
    again.join();
    handler.join();
    EXPECT_TRUE(stoppedAgain);
    guest->Start(0);
    // Earlier handlers may have counted already, so the new run is measured as one read more than
    // now.
    const int32_t reads = host->NotificationIdReads();
    Notify();
    EXPECT_EQ(host->NotificationIdReads(), reads + 1);
    guest->Stop();
}
#endif

#ifndef _WIN32  // sixty seconds on the simulated clock
// The host does what it may once Stop returned: Uninitialize, then its last
// release, while a handler that Stop gave up on is still inside the host's
// configurable. The object, and the binding the handler uses, end only when
// the handler leaves (natively a use after free would stop the program).
TEST_F(GateTest, AHandlerThatOutlivesStopsWaitKeepsTheObjectAndItsBindingUntilItLeaves) {
    guest->Start(0);
    void* got = nullptr;
    ASSERT_EQ(guest->QueryInterface(IConfigurable::kIid, &got), 0);
    auto* configurable = static_cast<IConfigurable*>(got);
    // The text is the host's log line for the call. HoldCalls matches on it, so this one write is
    // held inside the host.
    const std::string write = "HostConfigurable.SetValue 0 0x400B005";
    host->HoldCalls(write);
    // Starts at 1 so that the 0 expected at the end can come only from SetValue's own answer.
    std::atomic<TarvResult> written{1};
    std::atomic<bool> stopped{false};
    // Declared after the values its threads write, so it is destroyed before them. The function it
    // is given removes whatever a thread may be waiting for: the held call, and Stop's sixty
    // seconds.
    tarv_testing::Threads threads([&] {
        host->HoldCalls(write, false);
        host->ReleaseHeldCalls();
        sim::AdvanceClock(60000);
    });
    threads.Start([&] {
        TarvLocalValue<bool> value{false};
        written = configurable->SetValue(0, 0, 0x400B005, &value);
    });
    TARV_AWAIT(host->HeldCalls() == 1, "the handler inside the host's configurable");
    // Given back while the handler is still running through this pointer, so the test's reference
    // is not what keeps the object alive.
    configurable->Release();
    threads.Start([&] {
        guest->Stop();
        stopped = true;
    });
    TARV_AWAIT(sim::BlockedWaiters() != 0, "Stop's wait for the handler");
    // Sent only after Stop is seen waiting. An advance made before the wait began would not count
    // towards its sixty seconds.
    sim::AdvanceClock(60000);
    TARV_AWAIT(stopped, "Stop, giving up on the handler after sixty seconds");
    guest->Uninitialize();
    consumer->Release();
    // Both pointers are set to null once given up, which tells TearDown not to release or
    // uninitialize them again.
    consumer = nullptr;
    EXPECT_EQ(module.release(guest), 1);
    guest = nullptr;
    // The hold is lifted before the held call is let go, so no further write of this kind can be
    // caught.
    host->HoldCalls(write, false);
    host->ReleaseHeldCalls();
    threads.Join();
    EXPECT_EQ(written, 0) << "the handler's write ended whole";
    // The fixture's end finds the host's objects given back and the module's
    // blocks freed: the last pass ended the object.
}
#endif

TEST_F(GateTest, SecondStopAndStartStopCyclesAreSafe) {
    for (int run = 0; run < 3; ++run) {
        guest->Start(0);
        Notify();
        EXPECT_TRUE(guest->Stop());
        // A Stop with no run to end still answers true.
        EXPECT_TRUE(guest->Stop());
        EXPECT_EQ(Notify(), TARV_E_FAIL);
    }
    // Three runs with one admitted notification each give 3. The three sent after Stop were
    // refused and add nothing.
    EXPECT_EQ(host->NotificationIdReads(), 3);
}

// The interfaces are obtained after Stop on purpose: QueryInterface still answers then, and it is
// the calls themselves that the gate refuses.
TEST_F(GateTest, CallbacksAfterStopAreRefused) {
    guest->Start(0);
    guest->Stop();
    void* got = nullptr;
    ASSERT_EQ(guest->QueryInterface(ITarvTimerEvent::kIid, &got), 0);
    EXPECT_EQ(static_cast<ITarvTimerEvent*>(got)->OnTimer(1), TARV_E_FAIL);
    static_cast<ITarvInterface*>(got)->Release();
    ASSERT_EQ(guest->QueryInterface(IConfigurable::kIid, &got), 0);
    Tarv::ListInPlace<uint32_t, 1> ids;
    EXPECT_EQ(static_cast<IConfigurable*>(got)->EnumerateIds(&ids), TARV_E_FAIL);
    static_cast<ITarvInterface*>(got)->Release();
}

TEST_F(GateTest, ConfigurableAnswersThroughTheHostsConfigurableOnlyWhileStarted) {
    // The host holds true while the local value starts as false, so reading true shows that the
    // answer came from the host's store.
    host->PutValue(0, 0x400B003, new CSimpleSerializable<bool>(true));
    void* got = nullptr;
    ASSERT_EQ(guest->QueryInterface(IConfigurable::kIid, &got), 0);
    auto* configurable = static_cast<IConfigurable*>(got);
    TarvSerializableInPlace<CSimpleSerializable<bool>> value(false);
    EXPECT_EQ(configurable->GetValue(0, 0x400B003, &value), TARV_E_FAIL) << "before Start";
    guest->Start(0);
    EXPECT_EQ(configurable->GetValue(0, 0x400B003, &value), 0);
    EXPECT_TRUE(value.Value()) << "the host's value, through the delegate";
    guest->Stop();
    EXPECT_EQ(configurable->GetValue(0, 0x400B003, &value), TARV_E_FAIL) << "after Stop";
    configurable->Release();
    host->ClearValues();
}

// ---- the worker ----------------------------------------------------------------------

TEST_F(GateTest, OneWorkerPerRunEndedByStop) {
    void* got = nullptr;
    ASSERT_EQ(guest->QueryInterface(ITarvServiceEvents::kIid, &got), 0);
    auto* events = static_cast<ITarvServiceEvents*>(got);
    events->OnServiceStarted();
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0) << "a worker before Start";
    // A started manager: without one the worker would end at once.
    host->ShipCatalog();
    // With a shipped catalog Start succeeds, unlike in most tests here, and the worker has a
    // started manager to serve.
    ASSERT_TRUE(guest->Start(0));
    events->OnServiceStarted();
    events->OnServiceStarted();
    // Two notices in a row must still leave a single worker.
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 1);
    guest->Stop();
    // Read right after Stop returns, with no pause, so Stop itself must have waited for the worker
    // to end.
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0) << "the worker outlived Stop";
    events->OnServiceStarted();
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0) << "a worker after Stop";
    events->Release();
}

TEST_F(GateTest, FailedThreadCreationLeavesNothingBehind) {
    void* got = nullptr;
    ASSERT_EQ(guest->QueryInterface(ITarvServiceEvents::kIid, &got), 0);
    auto* events = static_cast<ITarvServiceEvents*>(got);
    host->ShipCatalog();
    ASSERT_TRUE(guest->Start(0));
    // Makes the next thread creation fail and just that one, as the second notice below succeeds.
    BIRQGP_Test_FailThreadCreate(1);
    events->OnServiceStarted();
    // The failed attempt must not be remembered as a running worker, or the one-worker rule would
    // turn the next notice away.
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0);
    events->OnServiceStarted();  // the next attempt may succeed
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 1);
    guest->Stop();
    events->Release();
}

}  // namespace
}  // namespace autodiag_test
