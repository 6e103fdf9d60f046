// The deliverable as the service host drives it: loaded, its guest created
// through the exports, initialised, started, told the service started,
// stopped, uninitialised and released, against a host whose objects count
// their references.
#include <gtest/gtest.h>

#include <string>

#include <tarv/agent/guest.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>

#include "module_unloaded.h"
#include "trace_records.h"

#include "fake_host.h"
#include "serializable_list_int.h"

namespace ctrlcfg {
namespace {

using testing::FakeHost;
using testing::Log;

// Widens the path one byte at a time, so the build has to supply an ASCII path: a multi-byte UTF-8
// character would turn into several unrelated code units.
std::u16string ModuleFile() {
    const std::string file = TARV_MODULE_FILE;
    return std::u16string(file.begin(), file.end());
}

// Reads the state through the plugin info. The values the tests below meet are 0 after Initialize,
// even a failed one, 3 after Start, 2 after Stop and 1 after Uninitialize or a Shutdown that
// follows Start.
uint32_t StateOf(ITarvGuest* guest) {
    ITarvPluginInfo* info = nullptr;
    EXPECT_TRUE(guest->GetPluginInfo(&info));
    // No state the tests expect, so a GetState that leaves its argument alone cannot pass for
    // state 0.
    uint32_t state = 0xFFFFFFFFu;
    EXPECT_TRUE(info->GetState(&state));
    return state;
}

// What Initialize asks of the host, in order.
const Log kInitialized = {"QueryInterface IConfigService", "OpenContainer 4009000 1 factory",
                          "OpenContainer 4009800 1 factory", "GetTransport", "GetTransport",
                          "GetRegistry"};

// Takes the first log by value, so appending to it leaves the shared kInitialized as it was for
// the next test.
Log Then(Log first, const Log& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

void ExpectHostBalanced(const FakeHost& host) {
    EXPECT_EQ(host.refs, 1) << "the host is kept without a reference";
    EXPECT_EQ(host.service.refs, 1);
    EXPECT_EQ(host.globalStore.refs, 1);
    EXPECT_EQ(host.interfaceStore.refs, 1);
    EXPECT_EQ(host.transport.refs, 1);
    EXPECT_EQ(host.registry.refs, 1);
    EXPECT_EQ(host.updates.refs, 1);
    EXPECT_EQ(host.transport.liveResults, 0);
    EXPECT_EQ(host.globalStore.usedAfterRelease, 0) << "a store was used after its last release";
    EXPECT_EQ(host.interfaceStore.usedAfterRelease, 0) << "a store was used after its last release";
}

// A fresh load of the module per test: its module-wide values start anew,
// and a test of another suite that loads it sees its entry point run.
class GuestModule : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleTypes();
        // The baseline is taken before the module loads, so blocks made by loading it or by
        // creating the guest count as leaks if they outlive the unload.
        liveBlocks = BIRQGP_Test_LiveBlocks();
        ASSERT_TRUE(module.Load(ModuleFile())) << TARV_MODULE_FILE;
        ASSERT_EQ(module.create(0, &guest), 1);
        ASSERT_NE(guest, nullptr);
    }
    // The order matters: the guest's code lives in the module, so the guest goes before the
    // unload, and the balance is checked after it, so that whatever the module frees while
    // unloading is included.
    void TearDown() override {
        // Null when a test has released the guest itself, as AllocationFailureAtEachStep does.
        if (guest != nullptr) {
            EXPECT_EQ(module.release(guest), 1);
        }
        module.Unload();
        EXPECT_FALSE(tarv_module_test::StillLoaded(TARV_MODULE_FILE))
            << "the module stayed loaded after its last FreeLibrary";
        ExpectBalanced();
        host.globalStore.Clear();
        host.interfaceStore.Clear();
    }
    void ExpectBalanced() {
        ExpectHostBalanced(host);
        EXPECT_EQ(BIRQGP_Test_LiveBlocks(), liveBlocks) << "every block of the module freed";
    }
    // Sets the host's answer to the query for the ids it publishes itself. queryResult fails the
    // query as a whole, status just its first result, so a test can tell the two failures apart.
    void HostLists(std::vector<uint32_t> ids, TarvResult queryResult = 0, TarvResult status = 0) {
        hostList = TarvInterfaceInPlace<CSerializableListInt>();
        hostList.Elements() = std::move(ids);
        auto& answer = host.transport.answers[kHostItemIdsForTest];
        answer.queryResult = queryResult;
        // The answer holds the address of the fixture's hostList, not a copy, so the list must
        // outlive every query. Assigning replaces the results of an earlier call instead of adding
        // to them.
        answer.results = {{status, &hostList}};
    }
    // Shows up in the transport's call log in lower case without a prefix, as "Query 0 401d001".
    static constexpr uint32_t kHostItemIdsForTest = 0x401D001u;

    standin::GuestModule module;
    FakeHost host;
    ITarvGuest* guest = nullptr;
    int32_t liveBlocks = 0;
    TarvInterfaceInPlace<CSerializableListInt> hostList;
};

TEST_F(GuestModule, LifeCycleInTheHostsOrder) {
    auto& g = host.globalStore;
    g.PutValue(0, 0x4009015u, std::u16string(u"text"));
    g.PutValue(11, 0x4009015u, std::u16string(u"text 11"));
    g.PutValue(0, 0x4009052u, std::u16string(u"password"));
    g.PutValue(0, 0x400907Eu, std::u16string(u"GEZDGNBV"));
    g.PutValue(11, 0x4009100u, uint32_t(1));  // profile 11 only: not republished
    g.PutValue(0, 0x4009101u, uint32_t(2));   // profile 0 only: one write
    g.PutValue(0, 0x4009102u, uint32_t(3));   // the host publishes it itself
    auto& i = host.interfaceStore;
    i.PutValue(0, 0x4009901u, true);
    i.PutValue(11, 0x4009901u, false);
    i.PutValue(0, 0x400995Au, std::u16string(u"interface password"));
    HostLists({0x4009102u, 0x4009999u});

    EXPECT_TRUE(guest->Initialize(&host));
    EXPECT_EQ(StateOf(guest), 0u);
    EXPECT_TRUE(guest->Start(0));
    EXPECT_EQ(StateOf(guest), 3u);
    TarvPtr<ITarvServiceEvents> events = TarvQuery<ITarvServiceEvents>(guest);
    ASSERT_TRUE(events);
    host.transport.calls.clear();
    events->OnServiceStarted();
    const std::vector<std::string> published = {
        "Begin -2", "Query 0 401d001", "Write 1 -2 4009015", "Write 1 11 4009015",
        "Write 1 -2 4009101", "Commit 1",
        "Begin -2", "Query 0 401d001", "Write 2 -2 4009901", "Write 2 11 4009901", "Commit 2"};
    EXPECT_EQ(host.transport.calls, published);
    events->OnServiceStopping();
    events.Reset();

    EXPECT_TRUE(guest->Stop());
    EXPECT_EQ(StateOf(guest), 2u);
    EXPECT_TRUE(guest->Uninitialize());
    EXPECT_EQ(StateOf(guest), 1u);

    const Log expected = Then(kInitialized, {
                          "Register 4009000",
                          "Register 4009800",
                          "Register 4009700",
                          // the updater opens the host's services and the data file's store
                          "GetService 4001000 IConfigService", "GetTransport", "GetRegistry",
                          "OpenContainer 4f09000 1000 factory",
                          "GetService 4001000 IUpdateManager",
                          "Subscribe 4009000 updater 4009000",
                          "Unregister 4009000",
                          "Unregister 4009800",
                          "Unregister 4009700",
                          "Unsubscribe 4009000"});
    EXPECT_EQ(host.log, expected);
    EXPECT_TRUE(host.updates.accepts);
    EXPECT_TRUE(host.registry.held.empty());
}

#ifndef _WIN32
// The life cycle is traced through the trace port: numbered messages of one
// message GUID for the guest's source file, sent only while a consumer
// enables the provider at their level with flag bit 0.
TEST_F(GuestModule, LifeCycleIsTracedWhileAConsumerEnablesFlagBitZero) {
    host.globalStore.PutValue(0, 0x4009101u, uint32_t(2));
    auto run = [&] {
        ITarvGuest* g = nullptr;
        EXPECT_EQ(module.create(0, &g), 1);
        g->Initialize(&host);
        g->Start(0);
        TarvPtr<ITarvServiceEvents> events = TarvQuery<ITarvServiceEvents>(g);
        events->OnServiceStarted();
        events.Reset();
        g->Stop();
        g->Uninitialize();
        EXPECT_EQ(module.release(g), 1);
    };
    sim::ClearTrace();
    sim::EnableTrace(plat::kTraceLevelVerbose, 0x1);
    run();
    const auto initialized = tarv_module_test::Traced(plat::kTraceLevelInformation, 1, {u"Initialize"});
    ASSERT_EQ(initialized.size(), 1u);
    std::vector<std::pair<int, int>> guestMessages;
    for (const sim::TraceRecord& r : sim::TraceRecords()) {
        if (r.messageGuid == initialized[0].messageGuid) guestMessages.push_back({r.level, r.number});
    }
    EXPECT_EQ(guestMessages, (std::vector<std::pair<int, int>>{
                                 {4, 1}, {4, 8}, {4, 19}, {4, 19}, {4, 14}, {4, 17}}));
    EXPECT_EQ(tarv_module_test::Traced(plat::kTraceLevelInformation, 19,
                                       {u"republished 1 of 1 ids of 0x4009000"}).size(), 1u);
    EXPECT_FALSE(tarv_module_test::Traced(plat::kTraceLevelVerbose, 1, {u"global settings"}).empty())
        << "the global settings trace their creation in a file of their own";
    EXPECT_FALSE(tarv_module_test::Traced(plat::kTraceLevelVerbose, 1)[0].messageGuid ==
                 initialized[0].messageGuid);

    struct Case {
        const char* what;
        uint8_t level;
        uint32_t flags;
        bool enabled;
        size_t expected;
    };
    const Case cases[] = {
        {"no consumer", 0xFF, 0xFFFFFFFFu, false, 0},
        {"flag bit 0 clear", 0xFF, 0xFFFFFFFEu, true, 0},
        {"errors only", plat::kTraceLevelError, 0x1, true, 0},
        {"information", plat::kTraceLevelInformation, 0x1, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::ClearTrace();
        if (c.enabled) {
            sim::EnableTrace(c.level, c.flags);
        } else {
            sim::DisableTrace();
        }
        run();
        EXPECT_EQ(sim::TraceRecords().size(), c.expected);
    }
    sim::EnableTrace(0xFF, 0xFFFFFFFFu);
}
#endif

TEST_F(GuestModule, RegisteredGlobalConfigurableAnswersThroughTheHost) {
    host.globalStore.PutValue(0, 0x4009052u, std::u16string(u"Secret"));
    host.interfaceStore.PutValue(0, 0x400995Au, std::u16string(u"Inner"));
    ASSERT_TRUE(guest->Initialize(&host));
    ASSERT_TRUE(guest->Start(0));
    ASSERT_EQ(host.registry.held.size(), 3u);
    IConfigurable* global = host.registry.held[0];
    EXPECT_EQ(global->GetId(), 0x4009000u);
    TarvInterfaceInPlace<CSimpleSerializable<std::u16string>> candidate{std::u16string(u"Secret")};
    EXPECT_EQ(global->SetValue(0, 0, 0x400907Au, &candidate), 0);
    candidate.Value() = u"secret";
    EXPECT_EQ(global->SetValue(0, 0, 0x400907Au, &candidate), TARV_E_REJECTED);
    TarvInterfaceInPlace<CSimpleSerializable<std::u16string>> out;
    EXPECT_EQ(global->GetValue(0, 0x4009052u, &out), TARV_E_WRITEONLY);
    EXPECT_TRUE(out.Value().empty());
    EXPECT_EQ(host.registry.held[1]->GetId(), 0x4009800u);
    EXPECT_EQ(host.registry.held[2]->GetId(), 0x4009700u);

    // Uninitialize without Stop: the registry still routes to the
    // configurables, which hold their own store references. With the guest
    // and its updater gone and the host's own references let go, only they
    // hold the stores, and they still answer from them.
    EXPECT_TRUE(guest->Uninitialize());
    EXPECT_TRUE(guest->Stop());  // no registry any more: nothing unregistered
    if (host.updates.subscribed != nullptr) {
        host.updates.subscribed->Release();
        host.updates.subscribed = nullptr;
    }
    EXPECT_EQ(module.release(guest), 1);
    guest = nullptr;
    host.globalStore.Release();
    host.interfaceStore.Release();
    EXPECT_FALSE(host.globalStore.poisoned) << "the global configurable holds no store of its own";
    EXPECT_FALSE(host.interfaceStore.poisoned) << "the interface configurable holds no store of its own";
    candidate.Value() = u"Secret";
    EXPECT_EQ(global->SetValue(0, 0, 0x400907Au, &candidate), 0);
    candidate.Value() = u"Inner";
    EXPECT_EQ(host.registry.held[1]->SetValue(0, 0, 0x40099B8u, &candidate), 0);
    for (IConfigurable* c : host.registry.held) c->Release();
    host.registry.held.clear();
    EXPECT_TRUE(host.globalStore.poisoned) << "the last reference went with the global configurable";
    EXPECT_TRUE(host.interfaceStore.poisoned) << "the last reference went with the interface configurable";
    EXPECT_EQ(host.globalStore.usedAfterRelease, 0);
    EXPECT_EQ(host.interfaceStore.usedAfterRelease, 0);
    host.globalStore.Revive();
    host.interfaceStore.Revive();
}

TEST_F(GuestModule, InterfacesAndFixedAnswers) {
    void* view = nullptr;
    EXPECT_EQ(guest->QueryInterface(ITarvGuest::kIid, &view), 0);
    EXPECT_EQ(view, guest);
    static_cast<ITarvGuest*>(view)->Release();
    EXPECT_EQ(guest->QueryInterface(ITarvServiceEvents::kIid, &view), 0);
    static_cast<ITarvServiceEvents*>(view)->Release();
    // Any known non-null pointer would do: it lets the test see that a refused query does not
    // write to its output, not even a null.
    view = &host;
    // The plugin info is handed out by GetPluginInfo alone and cannot be queried for, even though
    // the guest provides it.
    EXPECT_EQ(guest->QueryInterface(ITarvPluginInfo::kIid, &view), TARV_E_NOINTERFACE);
    EXPECT_EQ(guest->QueryInterface(IConfigurable::kIid, &view), TARV_E_NOINTERFACE);
    EXPECT_EQ(view, &host) << "out untouched";
    EXPECT_EQ(guest->QueryInterface(ITarvGuest::kIid, nullptr), TARV_E_INVALIDARG);
    // The interface is judged before the pointer: a null output is an invalid argument for a
    // supported interface, yet an unsupported one still answers that there is no such interface.
    EXPECT_EQ(guest->QueryInterface(ITarvPluginInfo::kIid, nullptr), TARV_E_NOINTERFACE);

    EXPECT_EQ(std::u16string(guest->GetModuleName()), u"ModCtrlCfg");
    EXPECT_EQ(guest->GetModuleId(), 0x4009000u);
    EXPECT_TRUE(guest->QueryFlag10(0));
    EXPECT_EQ(guest->GetLastErrorCode(), 0u);
    ITarvPluginInfo* info = nullptr;
    EXPECT_TRUE(guest->GetPluginInfo(&info));
    EXPECT_FALSE(info->QueryFlag1(0));
    EXPECT_FALSE(info->QueryFlag2(0));
    EXPECT_FALSE(info->QueryFlag4(0));
    EXPECT_EQ(info->GetModuleId(), 0x4009000u);
    EXPECT_EQ(info->GetLastErrorCode(), 0u);

    EXPECT_EQ(module.status(), 0);
    // Releasing null is answered with 0, where a real release answers 1.
    EXPECT_EQ(module.release(nullptr), 0);
    ITarvGuest* second = nullptr;
    ASSERT_EQ(module.create(0, &second), 1);
    EXPECT_NE(second, guest);
    EXPECT_EQ(module.release(second), 1);
}

TEST_F(GuestModule, InitializeFailures) {
    struct Case {
        const char* what;
        void (*arrange)(FakeHost&);
        // True for the rows in which both stores opened and the failure came later, at the
        // transport or the registry.
        bool configurablesMade;
        uint16_t traced;  // the error message that says why
        const char16_t* tracedPart;
    };
    const Case cases[] = {
        {"no configuration service", [](FakeHost& h) { h.refuseService = true; }, false, 2, u""},
        {"no global store", [](FakeHost& h) { h.service.refuseStoreOf = 0x4009000u; }, false, 3,
         u"0x4009000"},
        {"no interface store", [](FakeHost& h) { h.service.refuseStoreOf = 0x4009800u; }, false,
         3, u"0x4009800"},
        {"no transport", [](FakeHost& h) { h.service.noTransport = true; }, true, 4, u""},
        {"no registry", [](FakeHost& h) { h.service.noRegistry = true; }, true, 5, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A host of its own per case, since the refusals set by arrange would otherwise carry over
        // into the next one. The fixture's host stays untouched.
        FakeHost h;
        c.arrange(h);
        ITarvGuest* g = nullptr;
        ASSERT_EQ(module.create(0, &g), 1);
#ifndef _WIN32
        sim::ClearTrace();
#endif
        EXPECT_FALSE(g->Initialize(&h));
#ifndef _WIN32
        EXPECT_EQ(tarv_module_test::Traced(plat::kTraceLevelError, c.traced, {c.tracedPart}).size(), 1u);
#endif
        EXPECT_EQ(StateOf(g), 0u);
        // Start, Stop and Uninitialize must all succeed after a failed Initialize, working with as
        // much as was made before the failure.
        EXPECT_TRUE(g->Start(0));
        // An updater only with a global configurable and its store.
        const bool subscribed = h.updates.subscribed != nullptr;
        EXPECT_EQ(subscribed, c.configurablesMade);
        EXPECT_TRUE(g->Stop());
        EXPECT_TRUE(g->Uninitialize());
        EXPECT_EQ(module.release(g), 1);
        // Checks this case's host after the release, since TearDown looks at the fixture's host
        // alone.
        ExpectHostBalanced(h);
    }
}

TEST_F(GuestModule, UpdateManagerAndRegistrationFailures) {
    host.manager = FakeHost::Manager::kNull;
    host.registry.failRegisterOf = 0x4009800u;
    ASSERT_TRUE(guest->Initialize(&host));
#ifndef _WIN32
    sim::ClearTrace();
#endif
    EXPECT_TRUE(guest->Start(0));
#ifndef _WIN32
    using tarv_module_test::Traced;
    EXPECT_EQ(Traced(plat::kTraceLevelError, 9, {u"0x4009800", u"0x80000000"}).size(), 1u)
        << "the refused registration, with its answer";
    EXPECT_EQ(Traced(plat::kTraceLevelError, 11, {u"0x80000103"}).size(), 1u)
        << "a success without an update manager counts as no such interface";
#endif
    EXPECT_TRUE(guest->Stop());
    EXPECT_TRUE(guest->Uninitialize());
    const Log expected = Then(kInitialized, {
                          "Register 4009000",
                          "Register 4009800",  // refused: the constants are not registered
                          "GetService 4001000 IConfigService", "GetTransport", "GetRegistry",
                          "OpenContainer 4f09000 1000 factory",
                          "GetService 4001000 IUpdateManager",
                          "Unregister 4009000",
                          "Unregister 4009800",
                          "Unregister 4009700"});
    EXPECT_EQ(host.log, expected);
}

TEST_F(GuestModule, DestroyedWithoutUninitializeGivesEverythingBack) {
    ASSERT_TRUE(guest->Initialize(&host));
    ASSERT_TRUE(guest->Start(0));
    // The assertions that matter here run in TearDown, which releases the guest and checks the
    // host's references and the module's blocks.
    EXPECT_TRUE(guest->Stop());
    // The host releases without Uninitialize: the update manager goes too.
}

TEST_F(GuestModule, Shutdown) {
    ASSERT_TRUE(guest->Initialize(&host));
    const size_t calls = host.log.size();
    // Before Start, Shutdown succeeds without touching the host and leaves state 0, so the guest
    // can still be started afterwards.
    EXPECT_TRUE(guest->Shutdown());
    EXPECT_EQ(host.log.size(), calls) << "initialised, never started: nothing runs";
    EXPECT_EQ(StateOf(guest), 0u);
    ASSERT_TRUE(guest->Start(0));
    // After Start, one Shutdown does the work of Stop and Uninitialize: it ends in the same state
    // 1, with the unsubscription as the last entry.
    EXPECT_TRUE(guest->Shutdown());
    EXPECT_EQ(StateOf(guest), 1u);
    EXPECT_EQ(host.log.back(), "Unsubscribe 4009000");
}

TEST_F(GuestModule, RepublicationVariants) {
    host.globalStore.PutValue(0, 0x4009101u, uint32_t(2));
    host.globalStore.PutValue(0, 0x4009102u, uint32_t(3));
    host.interfaceStore.PutValue(0, 0x4009901u, true);
    ASSERT_TRUE(guest->Initialize(&host));
    ASSERT_TRUE(guest->Start(0));
    TarvPtr<ITarvServiceEvents> events = TarvQuery<ITarvServiceEvents>(guest);

    struct Case {
        const char* what;
        TarvResult queryResult, firstStatus;
        std::vector<std::string> calls;
    };
    // The rows depend on their order, because the transaction numbers run on across them: 1 and 2,
    // then 3 and 4, then 5 and 6. In the last row both stored ids on the host's list are skipped,
    // and the interface transaction is committed although it has nothing to write.
    const Case cases[] = {
        {"query fails: everything is published", TARV_E_FAIL, 0,
         {"Begin -2", "Query 0 401d001", "Write 1 -2 4009101", "Write 1 -2 4009102", "Commit 1",
          "Begin -2", "Query 0 401d001", "Write 2 -2 4009901", "Commit 2"}},
        {"first result fails", 0, TARV_E_FAIL,
         {"Begin -2", "Query 0 401d001", "Write 3 -2 4009101", "Write 3 -2 4009102", "Commit 3",
          "Begin -2", "Query 0 401d001", "Write 4 -2 4009901", "Commit 4"}},
        {"host list honoured", 0, 0,
         {"Begin -2", "Query 0 401d001", "Write 5 -2 4009101", "Commit 5", "Begin -2",
          "Query 0 401d001", "Commit 6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list is the same in every row, so the differences in the calls come from the two
        // result codes. When either fails, the ids on the list are published all the same.
        HostLists({0x4009102u, 0x4009901u}, c.queryResult, c.firstStatus);
        host.transport.calls.clear();
        events->OnServiceStarted();
        EXPECT_EQ(host.transport.calls, c.calls);
        EXPECT_EQ(host.transport.liveResults, 0);
    }
    // A transaction that cannot begin skips its store.
    host.transport.beginResult = TARV_E_FAIL;
    host.transport.calls.clear();
    events->OnServiceStarted();
    // Neither a query nor a commit follows a failed begin, but the second store is still tried
    // after the first has failed.
    EXPECT_EQ(host.transport.calls, (std::vector<std::string>{"Begin -2", "Begin -2"}));
    events.Reset();
    guest->Shutdown();
}

// Every allocation of the module in turn fails: no exception leaves an
// export or an interface operation, and nothing is left behind.
TEST_F(GuestModule, AllocationFailureAtEachStep) {
    // The fixture's guest is not needed, since each run below creates its own. Clearing the
    // pointer keeps TearDown from releasing it again.
    EXPECT_EQ(module.release(guest), 1);
    guest = nullptr;
    host.globalStore.PutValue(0, 0x4009015u, std::u16string(u"text"));
    host.globalStore.PutValue(0, 0x4009052u, std::u16string(u"Secret"));
    host.globalStore.PutValue(0, 0x400907Eu, std::u16string(u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    host.interfaceStore.PutValue(0, 0x4009901u, true);
    HostLists({0x4009102u});
    TarvInterfaceInPlace<CSimpleSerializable<std::u16string>> candidate{std::u16string(u"Secret")};
    TarvInterfaceInPlace<CSimpleSerializable<std::u16string>> other{
        std::u16string(u"not the password, long enough for the heap")};
    TarvInterfaceInPlace<CSimpleSerializable<uint32_t>> code{123456u};
    int failedRuns = 0;
    // Run k lets the k-th allocation fail. With a life of 37 allocations, runs 1 to 37 each meet a
    // failure and run 38 ends the loop. The limit of 400 just bounds it.
    for (uint32_t k = 1; k <= 400; ++k) {
        SCOPED_TRACE(k);
        // Restarts the count, so that k is counted from the beginning of this run.
        BIRQGP_Test_Reset();
        BIRQGP_Test_FailAllocation(k);
        ITarvGuest* g = nullptr;
        if (module.create(0, &g) == 1) {
            // The results are ignored on purpose, as any step may be the one that fails. What
            // counts is that the following calls still cope with a half-made guest.
            g->Initialize(&host);
            g->Start(0);
            TarvPtr<ITarvServiceEvents> events = TarvQuery<ITarvServiceEvents>(g);
            // The query itself may fail for want of memory and leave no interface.
            if (events) events->OnServiceStarted();
            events.Reset();
            // May be empty or lack the global configurable, depending on how far Initialize and
            // Start got.
            for (IConfigurable* global : host.registry.held) {
                if (global->GetId() != 0x4009000u) continue;
                TarvResult r = global->SetValue(0, 0, 0x400907Au, &candidate);
                EXPECT_TRUE(r == 0 || r == TARV_E_OUTOFMEMORY || r == TARV_E_REJECTED) << r;
                // No password at profile 11: only the empty candidate may pass,
                // not one that could not be copied for want of memory.
                r = global->SetValue(0, 11, 0x400907Au, &other);
                EXPECT_TRUE(r == TARV_E_OUTOFMEMORY || r == TARV_E_REJECTED) << r;
                // This call and the enumeration are made to run their allocations too, so their
                // outcome is not checked.
                global->SetValue(0, 0, 0x400907Fu, &code);
                Tarv::List<uint32_t> sink;
                global->EnumerateIds(&sink);
            }
            g->Stop();
            g->Uninitialize();
            EXPECT_EQ(module.release(g), 1);
        } else {
            EXPECT_EQ(g, nullptr);
        }
        const bool hit = BIRQGP_Test_Allocations() >= k;
        BIRQGP_Test_FailAllocation(0);
        failedRuns += hit;
        // Asserted rather than expected, because a leftover registration or subscription would be
        // carried into the next run and spoil it.
        ASSERT_TRUE(host.registry.held.empty());
        ASSERT_EQ(host.updates.subscribed, nullptr);
        if (!hit) break;  // the whole run needs fewer allocations
    }
    // Guards against a test that proves nothing: if the failure hook counted no allocations, the
    // loop would end at k = 1 with no failed run.
    EXPECT_GT(failedRuns, 10);
}

}  // namespace
}  // namespace ctrlcfg
