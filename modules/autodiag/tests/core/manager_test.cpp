// The diagnostic manager over the stand-in providers: the check cycle, the
// single-item and group queries, the records it hands out, the side actions
// it gives the periphery, the thread priority and the lock order.
#include <atomic>
#include <cstring>
#include <thread>

#include <tarv/autodiag/item_table.h>
#include <tarv/platform/thread.h>
#include <tarv/testing/await.h>

#include "core_fixture.h"

namespace autodiag_test {
namespace {

using Strings = std::vector<std::string>;

class ManagerTest : public CoreTest {};

TEST_F(ManagerTest, ACycleChecksTheOrderAndReportsOnlyWhatChanged) {
    const uint32_t before = Sequence();
    EXPECT_EQ(Diagnostics()->DoDiagnostic(), kDiagnosticDone);
    EXPECT_EQ(Checks(), (Strings{"Diagnostic.Check 5", "Diagnostic.Check 11", "Diagnostic.Check 5",
                                 "Diagnostic.Check 12", "Diagnostic.Check 4", "Diagnostic.Check 13"}))
        << "items 15 and 28 are the module's own; 21 is not in the order";
    EXPECT_EQ(memory.checks[15], 1);
    EXPECT_EQ(memory.checks[28], 1);
    // Nothing was stored yet: every item of the order is a change, once.
    EXPECT_EQ(periphery.Take(), (Strings{"antivirus", "firewall", "firewall",
                                         "report 5:1 11:1 12:1 15:1 28:1 4:1 13:1", "file"}));
    EXPECT_EQ(Sequence(), before + 7);
    host.ClearCalls();
    EXPECT_EQ(Diagnostics()->DoDiagnostic(), kDiagnosticDone);
    EXPECT_EQ(Checks().size(), 6u);
    EXPECT_TRUE(periphery.Take().empty()) << "an unchanged system reports and writes nothing";
    EXPECT_EQ(Sequence(), before + 7);
    EXPECT_FALSE(IsStored(21));

    host.SetCheckAnswers(13, {{1, 25, 4}});
    Diagnostics()->DoDiagnostic();
    EXPECT_EQ(periphery.Take(), (Strings{"report 13:25", "file"}));
    EXPECT_EQ(Sequence(), before + 8);
    const StatusEntry e = Stored(13);
    EXPECT_EQ(e.groupId, 6u);
    EXPECT_EQ(e.extendedInfo, 4);
    EXPECT_DOUBLE_EQ(e.percent, 10.0);
}

TEST_F(ManagerTest, AnotherExtendedInfoAloneIsNoChange) {
    Diagnostics()->DoDiagnostic();
    periphery.Take();
    const uint32_t before = Sequence();
    host.SetCheckAnswers(4, {{1, 1, 77}});
    Diagnostics()->DoDiagnostic();
    Diagnostics()->DoDiagnostic();
    EXPECT_TRUE(periphery.Take().empty());
    EXPECT_EQ(Sequence(), before);
    EXPECT_EQ(Stored(4).extendedInfo, 0) << "the store keeps the entry of the same error id";
}

TEST_F(ManagerTest, SideActionsFollowTheChangedItem) {
    struct Case {
        uint32_t item;
        int32_t error;
        Strings expected;
    };
    const Case cases[] = {
        {5, 9, {"antivirus", "report 5:9", "file"}},
        {11, 21, {"firewall", "report 11:21", "file"}},
        {12, 11, {"firewall", "report 12:11", "file"}},
        {15, 35, {"repair 35", "report 15:35", "file"}},
        {28, 58, {"repair 58", "report 28:58", "file"}},
        {15, 36, {"report 15:36", "file"}},
        {4, 2, {"report 4:2", "file"}},
    };
    Diagnostics()->DoDiagnostic();
    for (const Case& c : cases) {
        SCOPED_TRACE("item " + std::to_string(c.item));
        periphery.Take();
        if (c.item == 15 || c.item == 28) {
            memory.answers[c.item] = c.error;
        } else {
            host.SetCheckAnswers(c.item, {{1, c.error, 0}});
        }
        Diagnostics()->DoDiagnostic();
        EXPECT_EQ(periphery.Take(), c.expected);
        Diagnostics()->DoDiagnostic();
        EXPECT_TRUE(periphery.Take().empty()) << "the same pair again repeats nothing";
    }
}

TEST_F(ManagerTest, AChangeStoredByAnotherRoadIsStillReportedAndActedOnByTheCycle) {
    Diagnostics()->DoDiagnostic();
    periphery.Take();
    host.SetCheckAnswers(5, {{1, 9, 0}});
    EXPECT_EQ(Diagnostics()->CheckItem(5), kDiagnosticDone);
    EXPECT_TRUE(periphery.Take().empty()) << "a single-item check reports nothing";
    EXPECT_EQ(Stored(5).errorId, 9);
    Diagnostics()->DoDiagnostic();
    EXPECT_EQ(periphery.Take(), (Strings{"antivirus", "report 5:9", "file"}));
}

TEST_F(ManagerTest, AStoreAnotherRoadLeftBehindIsPutRightByTheNextCycle) {
    Diagnostics()->DoDiagnostic();
    periphery.Take();
    // A status list says the anti-virus is off; its provider still answers 1.
    StatusEntry off{5, 1, 9, 0, 0.0};
    Manager().ItemStatusChanged(&off);
    EXPECT_EQ(periphery.Take(), Strings{"report 5:9"});
    double health = -1.0;
    uint16_t count = 0;
    DiagnosticStatusEntry* out = nullptr;
    Diagnostics()->DoDiagnostic();
    EXPECT_EQ(Stored(5).errorId, 1) << "the cycle's fresh check, not what the list left";
    EXPECT_EQ(periphery.Take(), (Strings{"antivirus", "report 5:1", "file"}));
    ASSERT_EQ(Diagnostics()->GetDiagnosticInfo(false, &count, &out, &health), kDiagnosticDone);
    void* array = out;
    Diagnostics()->FreeInfo(&array);
    EXPECT_DOUBLE_EQ(health, 100.0);
    Diagnostics()->DoDiagnostic();
    EXPECT_TRUE(periphery.Take().empty()) << "put right once";
}

TEST_F(ManagerTest, SingleItemQueriesAcceptOnlyValidItemsAndAskNoHostForOthers) {
    for (uint32_t item : {0u, 7u, 9u, 10u, 14u, 15u, 25u, 26u, 27u, 28u, autodiag::kNoItem, autodiag::kNoItem + 1,
                          0xFFFFFFFFu}) {
        SCOPED_TRACE("item " + std::to_string(item));
        host.ClearCalls();
        int32_t pair[2] = {-7, -7};
        EXPECT_EQ(Diagnostics()->CheckItem(item), kDiagnosticInvalidItem);
        EXPECT_EQ(Diagnostics()->GetItemInfo(item, true, pair), kDiagnosticInvalidItem);
        EXPECT_EQ(Diagnostics()->GetItemInfo(item, false, pair), kDiagnosticInvalidItem);
        EXPECT_EQ(pair[0], -7);
        EXPECT_EQ(pair[1], -7);
        EXPECT_TRUE(host.Calls().empty());
    }
    int32_t pair[2] = {-7, -7};
    EXPECT_EQ(Diagnostics()->GetItemInfo(4, false, pair), kDiagnosticNoEntry);
    EXPECT_EQ(pair[0], 0) << "cleared before the lookup";
    // Item 21 is valid though no cycle checks it.
    host.SetCheckAnswers(21, {{1, 44, 3}});
    EXPECT_EQ(Diagnostics()->GetItemInfo(21, true, pair), kDiagnosticDone);
    EXPECT_EQ(pair[0], 44);
    EXPECT_EQ(pair[1], 3);
    const StatusEntry e = Stored(21);
    EXPECT_EQ(e.groupId, 1u) << "the catalog's group";
    EXPECT_DOUBLE_EQ(e.percent, 20.0);
    EXPECT_EQ(Diagnostics()->GetItemInfo(21, false, pair), kDiagnosticDone);
    EXPECT_EQ(pair[0], 44);
    // A provider whose check fails, and none at all.
    host.SetCheckAnswers(4, {{0, 0, 0}});
    EXPECT_EQ(Diagnostics()->CheckItem(4), kDiagnosticCheckFailed);
    EXPECT_FALSE(IsStored(4));
    host.SetServiceAnswer(0x4004000, IDiagnostic::kIid, standin::Answer::ZeroNull);
    EXPECT_EQ(Diagnostics()->GetItemInfo(2, true, pair), kDiagnosticCheckFailed);
}

TEST_F(ManagerTest, GroupsOutsideTheAcceptedSetAreRefusedAndRefreshStoresUnderTheGroupAsked) {
    for (uint32_t group : {0u, 5u, 8u, 9u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("group " + std::to_string(group));
        uint16_t count = 7;
        DiagnosticStatusEntry* out = nullptr;
        double health = -5.0;
        EXPECT_EQ(Diagnostics()->CheckGroup(group), kDiagnosticInvalidGroup);
        EXPECT_EQ(Diagnostics()->GetItemGroupInfo(group, true, &count, &out, &health),
                  kDiagnosticInvalidGroup);
        EXPECT_EQ(out, nullptr);
        EXPECT_DOUBLE_EQ(health, -5.0);
    }
    host.SetCheckAnswers(11, {{1, 48, 0}});
    EXPECT_EQ(Diagnostics()->CheckGroup(3), kDiagnosticDone);
    EXPECT_EQ(Stored(11).groupId, 3u);
    EXPECT_EQ(Stored(12).groupId, 3u);
    EXPECT_TRUE(periphery.Take().empty()) << "a group check reports nothing";
    EXPECT_EQ(Diagnostics()->CheckGroup(2), kDiagnosticDone) << "a group the catalog lacks";
    uint16_t count = 0;
    DiagnosticStatusEntry* out = nullptr;
    double health = -5.0;
    EXPECT_EQ(Diagnostics()->GetItemGroupInfo(3, false, &count, &out, &health), kDiagnosticDone);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[0].itemId, 11u);
    EXPECT_EQ(out[0].errorId, 48);
    EXPECT_DOUBLE_EQ(health, 80.0);
    void* array = out;
    Diagnostics()->FreeInfo(&array);
    // Item 21 is in group 1 only: the cycle never checks it, the group check does.
    EXPECT_EQ(Diagnostics()->GetItemGroupInfo(1, true, &count, &out, &health), kDiagnosticDone);
    EXPECT_TRUE(IsStored(21));
    array = out;
    Diagnostics()->FreeInfo(&array);
}

TEST_F(ManagerTest, DiagnosticInfoHandsOutTwentyFourByteRecordsInTheOrder) {
    uint16_t count = 0;
    DiagnosticStatusEntry* out = nullptr;
    double health = -5.0;
    EXPECT_EQ(Diagnostics()->GetDiagnosticInfo(false, &count, &out, &health), kDiagnosticNoEntry);
    ASSERT_EQ(count, 8u) << "the order's length, its repeat included";
    ASSERT_NE(out, nullptr) << "the array is handed out all the same";
    const DiagnosticStatusEntry zero{};
    EXPECT_EQ(std::memcmp(&out[7], &zero, sizeof zero), 0) << "records behind the missing one are zeros";
    EXPECT_DOUBLE_EQ(health, -5.0);
    void* array = out;
    Diagnostics()->FreeInfo(&array);

    host.SetCheckAnswers(5, {{1, 9, 3}});
    Diagnostics()->DoDiagnostic();
    uint32_t sequence = 0;
    const uint32_t before = Sequence();
    host.SetCheckAnswers(11, {{1, 21, 0}});
    periphery.Take();
    EXPECT_EQ(Manager().GetDiagnosticInfo(true, &count, &out, &health, &sequence), kDiagnosticDone);
    EXPECT_EQ(sequence, before) << "the sequence from before the refresh";
    EXPECT_EQ(periphery.Take(), (Strings{"firewall", "report 11:21"}))
        << "a refresh reports and updates Security Center, but writes no file";
    ASSERT_EQ(count, 8u);
    unsigned char bytes[24];
    std::memcpy(bytes, &out[0], sizeof bytes);
    const unsigned char expected[] = {5, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0x39, 0x40};  // 25.0, the last error 9
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    EXPECT_EQ(out[1].itemId, 11u);
    EXPECT_EQ(out[1].groupId, 3u) << "the smallest group of 3 and 8";
    EXPECT_DOUBLE_EQ(health, 100.0 - 25.0 - 20.0);
    array = out;
    Diagnostics()->FreeInfo(&array);
}

TEST_F(ManagerTest, EveryOperationGivesTheThreadBackThePriorityItHad) {
    plat::Handle self = plat::GetCurrentThread();
    ASSERT_TRUE(plat::SetThreadPriority(self, 2));  // THREAD_PRIORITY_HIGHEST
    int32_t pair[2];
    uint16_t count = 0;
    DiagnosticStatusEntry* out = nullptr;
    double health = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"cycle", [&] { Diagnostics()->DoDiagnostic(); }},
        {"group", [&] { Diagnostics()->CheckGroup(3); }},
        {"item", [&] { Diagnostics()->CheckItem(5); }},
        {"invalid item", [&] { Diagnostics()->CheckItem(7); }},
        {"failed check", [&] { host.FailCalls("Diagnostic.Check 4"); Diagnostics()->CheckItem(4); }},
        {"item info", [&] { Diagnostics()->GetItemInfo(11, true, pair); }},
        {"info", [&] {
             Diagnostics()->GetDiagnosticInfo(true, &count, &out, &health);
             void* a = out;
             Diagnostics()->FreeInfo(&a);
         }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        operation();
        EXPECT_EQ(plat::GetThreadPriority(self), 2);
    }
    plat::SetThreadPriority(self, plat::kThreadPriorityNormal);
}

#ifndef _WIN32
TEST_F(ManagerTest, ChecksRunBelowNormalPriority) {
    std::vector<int32_t> seen;
    host.OnCheck([&](uint32_t) { seen.push_back(plat::GetThreadPriority(plat::GetCurrentThread())); });
    Diagnostics()->CheckItem(5);
    host.OnCheck(nullptr);
    EXPECT_EQ(seen, std::vector<int32_t>{plat::kThreadPriorityBelowNormal});
}
#endif

TEST_F(ManagerTest, StatusFromOtherModulesIsReportedOnlyWhenItsErrorChanges) {
    StatusEntry entry{5, 1, 9, 0, 0.0};
    Manager().ItemStatusChanged(&entry);
    EXPECT_DOUBLE_EQ(entry.percent, 25.0);
    StatusEntry again{5, 1, 9, 4, 0.0};
    Manager().ItemStatusChanged(&again);
    EXPECT_EQ(periphery.Take(), Strings{"report 5:9"}) << "no side action, no file";
}

TEST_F(ManagerTest, UnderTheSecurityCenterLockTheMainLockIsNeverAskedForButTheCatalogIsRead) {
    const uint32_t refusals = autodiag::CDiagnosticManager::LockOrderRefusals();
    autodiag::CDiagnosticManager& manager = Manager();
    std::thread other([&] {
        autodiag::CDiagnosticManager::SecurityCenterLockGuard sc(manager);
        EXPECT_TRUE(manager.Catalog().HasItem(11));
        uint32_t group = 0;
        EXPECT_TRUE(manager.Catalog().GroupOfItem(11, &group));
        EXPECT_EQ(manager.DoDiagnostic(), kDiagnosticDone);
        int32_t pair[2];
        EXPECT_EQ(manager.GetItemInfo(5, true, pair), kDiagnosticCheckFailed);
    });
    other.join();
    EXPECT_EQ(autodiag::CDiagnosticManager::LockOrderRefusals(), refusals + 2);
    EXPECT_TRUE(Checks().empty()) << "nothing was checked in the wrong order";
    // The right order, nested, is fine.
    {
        autodiag::CDiagnosticManager::MainLockGuard main(manager);
        autodiag::CDiagnosticManager::SecurityCenterLockGuard sc(manager);
        EXPECT_EQ(manager.CheckItem(5), kDiagnosticDone) << "the main lock is held: re-entered";
    }
    EXPECT_EQ(autodiag::CDiagnosticManager::LockOrderRefusals(), refusals + 2);
}

TEST_F(ManagerTest, CyclesAndRefreshedQueriesOnTwoThreadsKeepTheStoreWhole) {
    host.SetCheckAnswers(11, {{1, 21, 0}, {1, 1, 0}, {1, 48, 0}, {1, 1, 0}});
    std::atomic<bool> done{false};
    tarv_testing::Threads threads;
    threads.Start([&] {
        for (int i = 0; i < 20; ++i) Diagnostics()->DoDiagnostic();
        done = true;
    });
    // Every refreshed query answers one of the provider's pairs, whatever
    // cycle it falls into.
    for (int queries = 0; queries < 20 || !done; ++queries) {
        int32_t pair[2] = {-7, -7};
        ASSERT_EQ(Diagnostics()->GetItemInfo(11, true, pair), kDiagnosticDone);
        ASSERT_TRUE(pair[0] == 1 || pair[0] == 21 || pair[0] == 48) << pair[0];
        ASSERT_EQ(pair[1], 0);
    }
    threads.Join();
    EXPECT_EQ(Stored(11).errorId, 1);
    EXPECT_EQ(Stored(5).errorId, 1);
    EXPECT_EQ(host.ChecksOf(12), 20u) << "every cycle ran whole";
}

TEST_F(ManagerTest, AProviderGivenWithAnotherAnswerIsNotUsedAndGivenBack) {
    for (standin::Answer answer : {standin::Answer::PositiveWithObject, standin::Answer::Failure,
                                   standin::Answer::ZeroNull}) {
        host.SetServiceAnswer(0x4004000, IDiagnostic::kIid, answer);
        EXPECT_EQ(Diagnostics()->CheckItem(2), kDiagnosticCheckFailed);
        EXPECT_TRUE(Checks().empty());
        for (const std::string& line : host.Unbalanced()) {
            EXPECT_EQ(line.rfind("IDiagnostic", 0), std::string::npos) << line;
        }
    }
}

TEST_F(ManagerTest, ACallerStillInsideKeepsTheManagerThatStopTookDown) {
    autodiag::CDiagnosticManager* held = autodiag::CDiagnosticManager::Acquire();
    ASSERT_NE(held, nullptr);
    guest->Stop();
    EXPECT_EQ(autodiag::CDiagnosticManager::Acquire(), nullptr) << "no longer handed out";
    EXPECT_EQ(periphery.Count("release"), 1u) << "the Security Center side was released at Stop";
    EXPECT_EQ(held->DoDiagnostic(), kDiagnosticDone) << "still whole for the caller inside";
    EXPECT_FALSE(Checks().empty());
    held->Release();  // the last reference: it ends here
}

TEST_F(ManagerTest, AnInvalidIdIsAnsweredByItsCodeWithOrWithoutAManager) {
    for (bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "stopped");
        if (!started) guest->Stop();
        host.ClearCalls();
        for (uint32_t group : {0u, 5u, 8u, 0xFFFFFFFFu}) {
            uint16_t count = 9;
            DiagnosticStatusEntry* out = reinterpret_cast<DiagnosticStatusEntry*>(8);
            EXPECT_EQ(Diagnostics()->CheckGroup(group), kDiagnosticInvalidGroup) << group;
            EXPECT_EQ(Diagnostics()->GetItemGroupInfo(group, true, &count, &out, nullptr),
                      kDiagnosticInvalidGroup)
                << group;
            EXPECT_EQ(count, 9u) << "refused before anything is touched";
            EXPECT_EQ(out, reinterpret_cast<DiagnosticStatusEntry*>(8));
        }
        for (uint32_t item : {0u, 7u, 15u, 28u, autodiag::kNoItem}) {
            int32_t pair[2] = {-7, -7};
            EXPECT_EQ(Diagnostics()->CheckItem(item), kDiagnosticInvalidItem) << item;
            EXPECT_EQ(Diagnostics()->GetItemInfo(item, true, pair), kDiagnosticInvalidItem) << item;
            EXPECT_EQ(pair[0], -7);
        }
        EXPECT_TRUE(host.Calls().empty()) << ::testing::PrintToString(host.Calls());
    }
    ASSERT_TRUE(guest->Start(0));
}

TEST_F(ManagerTest, WithoutAManagerNothingIsCheckedAndNothingHandedOut) {
    guest->Stop();
    int32_t pair[2] = {-7, -7};
    uint16_t count = 9;
    DiagnosticStatusEntry* out = reinterpret_cast<DiagnosticStatusEntry*>(8);
    EXPECT_EQ(Diagnostics()->DoDiagnostic(), kDiagnosticDone);
    EXPECT_EQ(Diagnostics()->CheckItem(5), kDiagnosticCheckFailed);
    EXPECT_EQ(Diagnostics()->GetItemInfo(5, true, pair), kDiagnosticCheckFailed);
    EXPECT_EQ(Diagnostics()->GetDiagnosticInfo(true, &count, &out, nullptr), kDiagnosticNoEntry);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Checks().empty());
    EXPECT_EQ(autodiag::CDiagnosticManager::Acquire(), nullptr) << "no call made a new one";
}

}  // namespace
}  // namespace autodiag_test
