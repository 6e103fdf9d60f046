// The worker thread: the shutdown entries of a Stop that comes before the
// worker's first step; then, on the simulated clock, a cycle at its start
// and every ten seconds, the Security Center upkeep until it once succeeds,
// the stopping flag, the shutdown entries, and what it does when the timer
// or the wait fails (native build only: the clock is the simulation's).
#include <atomic>
#include <thread>

#include <tarv/testing/await.h>

#include "core_fixture.h"

#ifndef _WIN32
#include <tarv/sim/calls.h>
#include <tarv/sim/thread.h>
#endif

namespace autodiag_test {
namespace {

using Strings = std::vector<std::string>;

// What the worker does once its stop event fires, in order, and Stop's
// release of the Security Center side after it.
const Strings kShutdown = {"report 5:9", "report 11:48", "antivirus", "report 11:21", "firewall", "release"};

Strings Tail(const Strings& calls, size_t n) {
    return Strings(calls.end() - std::min(n, calls.size()), calls.end());
}

class WorkerStopTest : public CoreTest {};

// Stop right after OnServiceStarted, before the new thread ran at all: the
// worker waits on the event it was started with, which Stop has set, and
// ends with its shutdown entries.
TEST_F(WorkerStopTest, AStopBeforeTheWorkersFirstStepStillEndsWithTheShutdownEntries) {
    BIRQGP_Test_HoldThreads(1);
    static_cast<ITarvServiceEvents*>(guest)->OnServiceStarted();
    BIRQGP_Test_HoldThreads(0);
    std::atomic<bool> stopped{false};
    tarv_testing::Threads threads([] { BIRQGP_Test_ReleaseThreads(); });
    TARV_AWAIT(BIRQGP_Test_HeldThreads() == 1, "the worker, held before its first step");
    threads.Start([&] {
        guest->Stop();
        stopped = true;
    });
    TARV_AWAIT(BIRQGP_Test_Waiting() == 1, "Stop's wait for the worker");
    BIRQGP_Test_ReleaseThreads();
    TARV_AWAIT(stopped, "Stop's end");
    threads.Join();
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0);
    EXPECT_EQ(Tail(periphery.Take(), kShutdown.size()), kShutdown);
}

}  // namespace
}  // namespace autodiag_test

#ifndef _WIN32
namespace autodiag_test {
namespace {

class WorkerTest : public CoreTest {
protected:
    void StartWorker() {
        periphery.refreshAnswer = 1;  // the upkeep runs on every tick: a tick's mark
        static_cast<ITarvServiceEvents*>(guest)->OnServiceStarted();
        AwaitChecks(13, 1);
        AwaitWaiting();
    }
    void AwaitChecks(uint32_t item, uint32_t n) {
        TARV_AWAIT(host.ChecksOf(item) >= n, n << " checks of item " << item);
    }
    void AwaitWaiting() { TARV_AWAIT(sim::BlockedWaiters() != 0, "the worker's wait"); }
    // Moves the clock to the next cycle and waits until the worker waits again.
    void Tick(uint32_t milliseconds = 10000) {
        const size_t ticks = periphery.Count("refresh") + periphery.Count("remove");
        sim::AdvanceClock(milliseconds);
        TARV_AWAIT(periphery.Count("refresh") + periphery.Count("remove") != ticks, "the worker's next tick");
        AwaitWaiting();
    }
};

TEST_F(WorkerTest, ACycleAtTheStartAndOneEveryTenSecondsOfTheClock) {
    StartWorker();
    EXPECT_EQ(host.ChecksOf(5), 2u) << "the order lists item 5 twice";
    sim::AdvanceClock(9999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(host.ChecksOf(13), 1u) << "a cycle before ten seconds";
    Tick(1);
    EXPECT_EQ(host.ChecksOf(13), 2u);
    Tick();
    EXPECT_EQ(host.ChecksOf(13), 3u);
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 1);
}

TEST_F(WorkerTest, TheSecurityCenterUpkeepRunsOnEveryTickUntilItSucceedsOnce) {
    bool flagsCleared = false;
    periphery.onRegistration = [&](autodiag::CDiagnosticManager& m) {
        flagsCleared = !m.SkipQuery() && !m.RefreshAfterUpdate();
    };
    Manager().SetSkipQuery(true);
    Manager().SetRefreshAfterUpdate(true);
    StartWorker();
    periphery.Take();
    Tick();
    EXPECT_EQ(periphery.Take(), Strings{"refresh"}) << "the registration failed: no state pushed";
    EXPECT_TRUE(flagsCleared);
    periphery.refreshAnswer = 0;
    periphery.antivirusAnswer = false;
    Tick();
    EXPECT_EQ(periphery.Take(), (Strings{"refresh", "antivirus"})) << "the firewall waits for the anti-virus";
    periphery.antivirusAnswer = true;
    Tick();
    EXPECT_EQ(periphery.Take(), (Strings{"refresh", "antivirus", "firewall"}));
    periphery.onRegistration = nullptr;
    sim::AdvanceClock(10000);
    AwaitChecks(13, 5);
    AwaitWaiting();
    EXPECT_TRUE(periphery.Take().empty()) << "done once: never again for this worker";
}

TEST_F(WorkerTest, WithIntegrationOffTheUpkeepRemovesTheEntries) {
    TarvLocalValue<bool> off{false};
    static_cast<IConfigurable*>(guest)->SetValue(0, 0, autodiag::kCfgSecurityCenter, &off);
    TARV_AWAIT(!Manager().SecurityCenterThreadRecorded(), "the Security Center thread's end");
    periphery.removeAnswer = 1;
    StartWorker();
    periphery.Take();
    Tick();
    EXPECT_EQ(periphery.Take(), Strings{"remove"});
}

TEST_F(WorkerTest, WhileTheServiceStopsTheCyclesStandStillAndTheThreadStays) {
    StartWorker();
    static_cast<ITarvServiceEvents*>(guest)->OnServiceStopping();
    Tick();
    Tick();
    EXPECT_EQ(host.ChecksOf(13), 1u);
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 1);
    TarvLocalValue<bool> resumed{false};
    static_cast<IConfigurable*>(guest)->SetValue(0, 0, autodiag::kCfgServiceStopping, &resumed);
    Tick();
    EXPECT_EQ(host.ChecksOf(13), 2u);
}

TEST_F(WorkerTest, StopEndsTheWorkerWithTheShutdownEntriesInTheirOrder) {
    StartWorker();
    periphery.Take();
    guest->Stop();
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0) << "Stop returned before the worker ended";
    EXPECT_EQ(periphery.calls, kShutdown);
    ASSERT_EQ(periphery.reports.size(), 3u);
    EXPECT_EQ(periphery.reports[0][0].groupId, 1u);
    EXPECT_EQ(periphery.reports[1][0].groupId, 8u);
    EXPECT_EQ(periphery.reports[2][0].groupId, 3u);
    EXPECT_DOUBLE_EQ(periphery.reports[2][0].percent, 20.0);
}

TEST_F(WorkerTest, ATimerThatCannotBeMadeOrArmedOrAFailedWaitKeepsTheCycleGoing) {
    struct Case {
        const char* what;
        std::function<void()> inject;
    };
    const Case cases[] = {
        {"no timer", [] { sim::FailCall("CreateWaitableTimerW", 8, 1); }},
        {"the first arming fails", [] { sim::FailCall("SetWaitableTimer", 5, 1); }},
        {"the first wait fails", [] { sim::FailCall("WaitForMultipleObjects", 6, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest->Stop();
        ASSERT_TRUE(guest->Start(0));
        periphery.Take();
        c.inject();
        const uint32_t checks = host.ChecksOf(13);
        periphery.refreshAnswer = 1;
        static_cast<ITarvServiceEvents*>(guest)->OnServiceStarted();
        AwaitChecks(13, checks + 1);
        AwaitWaiting();
        Tick();
        EXPECT_EQ(host.ChecksOf(13), checks + 2);
        Tick();
        EXPECT_EQ(host.ChecksOf(13), checks + 3);
        EXPECT_EQ(periphery.Count("report 5:9"), 0u) << "no shutdown entries before Stop";
    }
}

// The catalog's granularity and time-to-live are kept, not obeyed: the
// cycle comes every ten seconds whatever they say.
class ShortGranularityTest : public WorkerTest {
protected:
    CatalogRows Rows() override {
        CatalogRows rows = DefaultRows();
        rows.granularity = 1;
        rows.ttl = 2;
        return rows;
    }
};

TEST_F(ShortGranularityTest, TheCycleKeepsItsTenSecondsWhateverTheCatalogsTimes) {
    EXPECT_EQ(Manager().Catalog().MinGranularityTime(), 1);
    EXPECT_EQ(Manager().Catalog().DefaultTtl(), 2);
    StartWorker();
    for (int i = 0; i < 9; ++i) sim::AdvanceClock(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(host.ChecksOf(13), 1u);
    Tick(1000);
    EXPECT_EQ(host.ChecksOf(13), 2u);
}

}  // namespace
}  // namespace autodiag_test
#endif
