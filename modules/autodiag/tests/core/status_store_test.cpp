// The status store alone: when an entry changes, what the health figures
// are, and the sequence number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "status_store.h"

namespace autodiag {
namespace {

constexpr double kStale = CDiagnosticStatusStore::kStale;

TEST(StatusStore, StoresFollowTheErrorIdAndTheFiguresFollowTheStores) {
    struct Step {
        StatusEntry entry;
        bool changes;
        double global;
        uint32_t group;
        double groupHealth;
        int32_t storedExtended;
    };
    const Step steps[] = {
        {{5, 1, 9, 0, 10.0}, true, 90.0, 1, 90.0, 0},
        {{5, 1, 9, 7, 10.0}, false, 90.0, 1, 90.0, 0},  // same error: the entry stays
        {{11, 3, 21, 0, 20.0}, true, 70.0, 3, 80.0, 0},
        {{5, 1, 1, 2, 0.0}, true, 80.0, 1, 100.0, 2},
        {{11, 3, 48, 0, 95.0}, true, 5.0, 3, 5.0, 0},
        {{12, 3, 11, 0, 15.0}, true, 0.0, 3, 0.0, 0},  // 110 in all: never below 0
    };
    CDiagnosticStatusStore store(100);
    uint32_t sequence = 100;
    for (const Step& s : steps) {
        SCOPED_TRACE("item " + std::to_string(s.entry.itemId) + " error " +
                     std::to_string(s.entry.errorId));
        EXPECT_EQ(store.Store(s.entry), s.changes);
        sequence += s.changes ? 1 : 0;
        EXPECT_EQ(store.Sequence(), sequence);
        EXPECT_DOUBLE_EQ(store.GlobalHealth(), s.global);
        EXPECT_DOUBLE_EQ(store.GroupHealth(s.group), s.groupHealth);
        StatusEntry found{};
        ASSERT_TRUE(store.Find(s.entry.itemId, &found));
        EXPECT_EQ(found.extendedInfo, s.storedExtended);
    }
}

TEST(StatusStore, HealthStaysBetweenZeroAndAHundredWhateverTheWeights) {
    struct Case {
        const char* what;
        std::vector<double> percents;
        double health;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"above a hundred in all", {60.0, 70.0}, 0.0},
        {"a negative weight", {-30.0}, 100.0},
        {"a negative weight among others", {-30.0, 20.0}, 100.0},
        {"an infinite weight", {inf}, 0.0},
        {"opposite infinite weights", {inf, -inf}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDiagnosticStatusStore store(0);
        uint32_t item = 1;
        for (double p : c.percents) store.Store({item++, 4, 9, 0, p});
        EXPECT_DOUBLE_EQ(store.GlobalHealth(), c.health);
        EXPECT_DOUBLE_EQ(store.GroupHealth(4), c.health);
    }
}

TEST(StatusStore, AnItemThatMovesToAnotherGroupLeavesBothGroupsRight) {
    CDiagnosticStatusStore store(0);
    store.Store({11, 8, 48, 0, 20.0});
    EXPECT_DOUBLE_EQ(store.GroupHealth(8), 80.0);
    store.Store({11, 3, 21, 0, 20.0});
    EXPECT_DOUBLE_EQ(store.GroupHealth(3), 80.0);
    EXPECT_DOUBLE_EQ(store.GroupHealth(8), 100.0) << "group 8 kept subtracting the moved item";
}

TEST(StatusStore, CachedFiguresAreRecomputedAfterAChange) {
    CDiagnosticStatusStore store(0);
    store.Store({5, 1, 9, 0, 10.0});
    EXPECT_DOUBLE_EQ(store.GlobalHealth(), 90.0);
    EXPECT_DOUBLE_EQ(store.GroupHealth(1), 90.0);
    store.Store({6, 1, 7, 0, 30.0});
    EXPECT_DOUBLE_EQ(store.GlobalHealth(), 60.0);
    EXPECT_DOUBLE_EQ(store.GroupHealth(1), 60.0);
}

TEST(StatusStore, SequenceWrapsEntriesAreAscendingUnsignedAndUnknownGroupsAreStale) {
    CDiagnosticStatusStore store(0xFFFFFFFFu);
    store.Store({0x80000000u, 2, 3, 0, 0.0});
    EXPECT_EQ(store.Sequence(), 0u);
    store.Store({5, 2, 3, 0, 0.0});
    std::vector<uint32_t> order;
    for (const auto& [id, entry] : store.Entries()) order.push_back(id);
    EXPECT_EQ(order, (std::vector<uint32_t>{5, 0x80000000u}));
    EXPECT_DOUBLE_EQ(store.GroupHealth(9), kStale);
    StatusEntry untouched{1, 1, 1, 1, 1.0};
    EXPECT_FALSE(store.Find(6, &untouched));
    EXPECT_EQ(untouched.itemId, 1u);
}

}  // namespace
}  // namespace autodiag
