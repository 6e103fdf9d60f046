// The eight exports and the one instance behind them.
#include <algorithm>
#include <atomic>
#include <thread>

#include "fixture.h"

namespace zt {
namespace {

using ExportsTest = ZelkTest;

// The 77 in both variables is a marker: a call refused with 3 must leave the other, valid
// pointer's target untouched, so both still read 77 until the call with two good pointers fills
// them.
TEST_F(ExportsTest, RevisionsAreOneToNineAndNeedBothPointers) {
    uint32_t low = 77, high = 77;
    EXPECT_EQ(host.getPluginRevisions(nullptr, &high), 3);
    EXPECT_EQ(host.getPluginRevisions(&low, nullptr), 3);
    EXPECT_EQ(low, 77u);
    EXPECT_EQ(high, 77u);
    EXPECT_EQ(host.getPluginRevisions(&low, &high), 0);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(high, 9u);
}

// The state check comes before the argument check. The two free calls get null here and answer 5,
// whereas the same null on an initialised plug-in answers 3.
TEST_F(ExportsTest, EveryCallButTheTwoFirstAnswersFiveWhileNotInitialised) {
    auto check = [&](const char* when) {
        // The address 0x1 is a marker that is never dereferenced. Finding it unchanged shows that
        // an uninitialised plug-in does not even clear the out pointer, unlike a failed
        // allocation, which sets it to null.
        ProtectionStatus* record = reinterpret_cast<ProtectionStatus*>(0x1);
        zelk::ConnectivityStatus* connectivity = nullptr;
        EXPECT_EQ(host.getProtectionStatus(&record), 5) << when;
        EXPECT_EQ(record, reinterpret_cast<ProtectionStatus*>(0x1)) << when;
        EXPECT_EQ(host.freeProtectionStatus(nullptr), 5) << when;
        EXPECT_EQ(host.getConnectivity(&connectivity), 5) << when;
        EXPECT_EQ(host.freeConnectivity(nullptr), 5) << when;
        EXPECT_EQ(host.resetCommStats(), 5) << when;
        EXPECT_EQ(host.finalize(), 5) << when;
    };
    check("before");
    // 0 and 10 lie just outside the accepted range of 1 to 9. A refusal must not count as a
    // reference, so the check after it still expects 5 from finalize.
    for (uint32_t revision : {0u, 10u}) EXPECT_EQ(host.initialize(revision), 3) << revision;
    check("after a refused revision");
    ASSERT_EQ(host.initialize(9), 0);
    EXPECT_EQ(host.finalize(), 0);
    check("after the last finalise");
    // One creation in the whole test: neither the refused revisions nor the calls answered with 5
    // may create a manager.
    EXPECT_EQ(CountCalls("CreateVMRObject 1 1"), 1u);
}

// Two initialize calls need two finalize calls. The first finalize lowers the count and keeps the
// manager, the second destroys the instance, and a third finds nothing and answers 5.
TEST_F(ExportsTest, InitialiseCountsReferencesAndCreatesOneManager) {
    ASSERT_EQ(host.initialize(1), 0);
    EXPECT_EQ(host.initialize(10), 0);  // a later call checks no revision
    EXPECT_EQ(CountCalls("CreateVMRObject"), 1u);
    // Taken with two references out, so the comparison after the first finalize shows whether
    // anything was released too early.
    const int32_t alive = ZelkUtil_Test_LiveObjects();
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_EQ(ZelkUtil_Test_LiveObjects(), alive) << "the manager went with a reference still out";
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_EQ(host.finalize(), 5);
    // A fresh instance, with a manager of its own.
    ASSERT_EQ(host.initialize(1), 0);
    // The call log is not cleared between the two lives of the plug-in, so the second creation
    // brings the total to 2.
    EXPECT_EQ(CountCalls("CreateVMRObject 1 1"), 2u);
    EXPECT_EQ(host.finalize(), 0);
}

TEST_F(ExportsTest, TheCreatedObjectIsReleasedAndTheManagerKeptUntilTheLastFinalise) {
    Initialise();
    // The manager alone is alive: the instance the creation handed out went.
    EXPECT_EQ(CountCalls("Destroy"), 0u);
    // The count of 0 above used the bare prefix "Destroy" and so covers objects of any kind; after
    // this call the manager itself must appear in the log once.
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_EQ(CountCalls("Destroy Manager"), 1u);
}

// A missing manager is not an initialisation error: initialize answers 0 and still takes a
// reference that finalize must give back. The lack shows later, as 11 from the calls that need the
// manager.
TEST_F(ExportsTest, WithoutAManagerInitialiseSucceedsAndTheDataCallsAnswerEleven) {
    struct Case {
        const char* what;
        plat::HResult hr;  // 0: an object that is no manager
    } cases[] = {{"creation fails", static_cast<plat::HResult>(0x80004005u)}, {"no manager", 0}};
    for (const Case& c : cases) {
        // The failure is armed for the first creation and must be set before initialize, since
        // that is where the manager is created.
        ZelkUtil_Test_FailCreate(1, c.hr);
        ASSERT_EQ(host.initialize(1), 0) << c.what;
        EXPECT_EQ(host.resetCommStats(), 11) << c.what;
        zelk::ConnectivityStatus* connectivity = nullptr;
        EXPECT_EQ(host.getConnectivity(&connectivity), 11) << c.what;
        // Even with the answer 11 the caller receives an empty record and owns it, so it has to be
        // freed like one from a good call.
        ASSERT_NE(connectivity, nullptr) << c.what;
        EXPECT_EQ(connectivity->Count, 0u);
        EXPECT_EQ(host.freeConnectivity(connectivity), 0) << c.what;
        EXPECT_EQ(host.finalize(), 0) << c.what;
        // Clears the scripted creation failure, so that the next case starts from its own setting.
        ZelkUtil_Test_Reset();
    }
}

// Comparing the allocation counter, not the live blocks, also catches a block that was allocated
// and freed again before the argument was refused.
TEST_F(ExportsTest, NullArgumentsAnswerThreeBeforeAnythingIsAllocated) {
    Initialise();
    const uint32_t before = ZUTALLOC_Test_Allocations();
    EXPECT_EQ(host.getProtectionStatus(nullptr), 3);
    EXPECT_EQ(host.getConnectivity(nullptr), 3);
    EXPECT_EQ(host.freeProtectionStatus(nullptr), 3);
    EXPECT_EQ(host.freeConnectivity(nullptr), 3);
    EXPECT_EQ(ZUTALLOC_Test_Allocations(), before);
}

TEST_F(ExportsTest, RecordsComeFromTheAllocatorAtTheirSizes) {
    HealthyAgent();
    Initialise();
    // Empties the allocator's log after initialisation, so that the first line in it belongs to
    // the status call.
    ZUTALLOC_Test_Reset();
    ProtectionStatus* record = nullptr;
    ASSERT_EQ(Status(&record), 0);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(record), 380);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the record must be the first block requested, ahead of its arrays.
    EXPECT_EQ(std::string(ZUTALLOC_Test_Calls()).rfind("Qcalloc 1 380 0\n", 0), 0u);
    zelk::ConnectivityStatus* connectivity = nullptr;
    host.getConnectivity(&connectivity);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(connectivity), 8);
    // Freed here because the fixture collects status records but not connectivity records.
    EXPECT_EQ(host.freeConnectivity(connectivity), 0);
}

// On an initialised plug-in the out pointer is cleared even when the call fails. The 0x1 markers
// must therefore become null, and a caller can test the pointer whatever the answer was.
TEST_F(ExportsTest, AFailedRecordAllocationLeavesTheOutNullAndAnswersTwo) {
    Initialise();
    ZUTALLOC_Test_FailAllocation(1);
    ProtectionStatus* record = reinterpret_cast<ProtectionStatus*>(0x1);
    EXPECT_EQ(host.getProtectionStatus(&record), 2);
    EXPECT_EQ(record, nullptr);
    // Armed again because the first failure was used up by the status call; the next allocation is
    // the connectivity record.
    ZUTALLOC_Test_FailAllocation(1);
    zelk::ConnectivityStatus* connectivity = reinterpret_cast<zelk::ConnectivityStatus*>(0x1);
    EXPECT_EQ(host.getConnectivity(&connectivity), 2);
    EXPECT_EQ(connectivity, nullptr);
}

// The instance is allocated before the manager is created. With the first allocation failing, no
// creation may be logged, and the 5 from finalize shows that no reference was counted.
TEST_F(ExportsTest, NoMemoryForTheInstanceLeavesThePlugInUninitialised) {
    ZUTALLOC_Test_FailAllocation(1);
    EXPECT_EQ(host.initialize(1), 2);
    EXPECT_EQ(host.finalize(), 5);
    EXPECT_EQ(CountCalls("CreateVMRObject"), 0u);
}

TEST_F(ExportsTest, ARecordHandedOutWithAFailureIsFreedWhole) {
    // Data objects gone, service stopped: the record comes from the built-in
    // default, with its arrays.
    ZelkUtil_Test_SetObject(u"Rvt.Configuration", 1);
    sim::AddService(u"TarvServiceMain", sim::ServiceScript{plat::kServiceStopped});
    Initialise();
    const int32_t before = ZUTALLOC_Test_LiveBlocks();
    ProtectionStatus* record = nullptr;
    ASSERT_EQ(host.getProtectionStatus(&record), 2004);
    ASSERT_NE(record, nullptr);
    EXPECT_GT(record->ProtectionCount, 0u);
    // More than one new block means that arrays were allocated beside the record. Freeing the
    // record must release them too, which the return to the starting count confirms.
    EXPECT_GT(ZUTALLOC_Test_LiveBlocks(), before + 1);
    EXPECT_EQ(host.freeProtectionStatus(record), 0);
    EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), before);
}

// An undisturbed call first counts the allocations of a path, then the call is repeated with the
// 1st, 2nd and later allocation failing. If the count is 10, ten more calls follow, with k from 1
// to 10.
TEST_F(ExportsTest, EveryAllocationFailureOfAStatusCallIsAnswered) {
    // Each way a Get export can go, with the allocation failing at each of
    // its blocks in turn: an answer of the path (or 2), and every block back.
    struct Path {
        const char* what;
        bool cached;        // a good call wrote the cache first
        bool objectsGone;   // then the data objects went, with the main service stopped
        bool connectivity;  // the connectivity export instead of the status
        // A lower bound that guards the test itself: if a path stopped early, the loop over its
        // allocations would be short and prove little.
        uint32_t blocks;    // at least this many allocations on the way
        // The first answer is the one without a failure and is asserted on its own; the others are
        // also accepted once an allocation fails. For the cache path that is 2004, then 2.
        std::vector<int32_t> answers;
    } paths[] = {
        {"live", false, false, false, 10, {0, 2, 12}},
        {"from the cache", true, true, false, 10, {2004, 2}},
        {"the built-in record", false, true, false, 5, {2004, 2}},
        {"connectivity", false, false, true, 2, {0, 2}},
    };
    Collection answer, vuze;
    vuze.Put(u"wininet_result", I4(0));
    answer.Put(u"VUZE", vuze.Value()).Put(u"UrlFilter", vuze.Value());
    Properties data;
    data.Put(u"LiveOnlineSystemsConnectivityResponse", answer.Value());
    const plat::Variant response = data.Value();
    HealthyAgent();
    // Gives the connectivity path a response with entries to convert, so that it allocates more
    // than the bare record.
    ZelkUtil_Test_SetResponse(0xF00001, nullptr, &response, 0);
    Initialise();
    for (const Path& path : paths) {
        // The setup is shared by all paths, so what the previous one left behind is undone first:
        // its cache file, the missing data objects and the stopped service.
        sim::RemoveFile(kCache);
        ZelkUtil_Test_SetObject(u"Rvt.Configuration", 0);
        sim::AddService(u"TarvServiceMain", sim::ServiceScript{plat::kServiceRunning});
        ProtectionStatus* record = nullptr;
        zelk::ConnectivityStatus* connectivity = nullptr;
        if (path.cached) {
            ASSERT_EQ(Status(&record), 0) << path.what;
            // The record is freed at once; what this path needs from the call is the cache file it
            // wrote.
            FreeRecords();
        }
        if (path.objectsGone) {
            ZelkUtil_Test_SetObject(u"Rvt.Configuration", 1);
            sim::AddService(u"TarvServiceMain", sim::ServiceScript{plat::kServiceStopped});
        }
        auto call = [&] {
            // Both pointers are cleared on each call, since they outlive the lambda and would
            // otherwise still hold a record freed the time before.
            record = nullptr;
            connectivity = nullptr;
            const int32_t result =
                path.connectivity ? host.getConnectivity(&connectivity) : host.getProtectionStatus(&record);
            // Freeing depends on the pointer and not on the result, because records are handed out
            // with failure answers as well.
            if (record) {
                EXPECT_EQ(host.freeProtectionStatus(record), 0) << path.what;
            }
            if (connectivity) {
                EXPECT_EQ(host.freeConnectivity(connectivity), 0) << path.what;
            }
            return result;
        };
        ZUTALLOC_Test_Reset();
        ASSERT_EQ(call(), path.answers[0]) << path.what;
        const uint32_t allocations = ZUTALLOC_Test_Allocations();
        ASSERT_GE(allocations, path.blocks) << path.what;
        for (uint32_t k = 1; k <= allocations; ++k) {
            const int32_t before = ZUTALLOC_Test_LiveBlocks();
            ZUTALLOC_Test_FailAllocation(k);
            const int32_t result = call();
            // Disarms the failure in case the call ended before reaching allocation k; it would
            // otherwise hit a later call.
            ZUTALLOC_Test_FailAllocation(0);
            EXPECT_NE(std::find(path.answers.begin(), path.answers.end(), result), path.answers.end())
                << path.what << ": allocation " << k << " gave " << result;
            EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), before) << path.what << ": allocation " << k;
        }
    }
}

// Twelve operations, each failing at its 1st to 4th call, give 48 runs. An operation used fewer
// than k times simply does not fail, so 0 is accepted beside 2006.
TEST_F(ExportsTest, EveryDataObjectCallFailingOnceLeavesNothingBehind) {
    HealthyAgent();
    Initialise();
    for (const char* op : {"GetObject", "GetValue", "SetValue", "Execute", "GetItem", "GetProperty", "Send",
                           "ItemCount", "ItemAt", "CreateVMRObject", "Open", "GetCount"}) {
        for (uint32_t k = 1; k <= 4; ++k) {
            const int32_t before = ZUTALLOC_Test_LiveBlocks();
            const int32_t objects = ZelkUtil_Test_LiveObjects();
            ZelkUtil_Test_FailNthCall(op, k);
            ProtectionStatus* record = nullptr;
            const int32_t result = host.getProtectionStatus(&record);
            EXPECT_TRUE(result == 0 || result == 2006) << op << " " << k << " gave " << result;
            if (record) {
                EXPECT_EQ(host.freeProtectionStatus(record), 0);
            }
            // Disarmed before the next round, as the k-th call may not have been reached.
            ZelkUtil_Test_FailNthCall(op, 0);
            EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), before) << op << " " << k;
            EXPECT_EQ(ZelkUtil_Test_LiveObjects(), objects) << op << " " << k;
        }
    }
}

// Two threads ask for the status while two reset and read connectivity, 15 rounds each. Answers
// are ignored, since the point is whether calls overlapped inside the data objects.
TEST_F(ExportsTest, CallsFromManyThreadsNeverMeetInTheDataObjects) {
    HealthyAgent();
    Initialise();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                if (t % 2 == 0) {
                    ProtectionStatus* record = nullptr;
                    host.getProtectionStatus(&record);
                    if (record) host.freeProtectionStatus(record);
                } else {
                    host.resetCommStats();
                    zelk::ConnectivityStatus* c = nullptr;
                    host.getConnectivity(&c);
                    if (c) host.freeConnectivity(c);
                }
            }
        });
    // Takes and returns extra references during the work. The reference from Initialise stays out,
    // so these finalize calls are never the last one and the instance survives beneath the
    // workers.
    std::thread cycler([&] {
        while (!stop) {
            host.initialize(1);
            host.finalize();
        }
    });
    for (auto& t : threads) t.join();
    // Set after the workers are joined, so that the cycling lasts as long as they run.
    stop = true;
    cycler.join();
    EXPECT_EQ(ZelkUtil_Test_Overlaps(), 0u);
}

}  // namespace
}  // namespace zt
