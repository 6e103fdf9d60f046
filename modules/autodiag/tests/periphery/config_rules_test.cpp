// The configuration rules: for an item's status, exactly which switches are
// read and written, with which profile and value, in the table's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include <tarv/framework/values.h>

#include "config_read.h"
#include "config_rules.h"
#include "failing_allocator.h"
#include "periphery_fixture.h"

namespace autodiag {
namespace {

constexpr int32_t kWriteOnly = CConfigRuleTable::kWriteOnly;

// A read or a write of the transport, as the host's log shows it.
std::string Line(const char* op, int32_t profile, uint32_t item) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", item);
    return std::string("Transport.") + op + " " + std::to_string(profile) + " " + hex;
}
std::string Read(int32_t profile, uint32_t item) { return Line("Query", profile, item); }
std::string Write(int32_t profile, uint32_t item) { return Line("Write", profile, item); }

class RulesTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        Bind();
    }
    void TearDown() override {
        CConfigRuleTable::Destroy();
        ManagerTest::TearDown();
    }
    // The transport calls that applying the item's rules made, in order.
    std::vector<std::string> Applied(uint32_t item, int32_t error) {
        CConfigRuleTable* table = CConfigRuleTable::GetInstance();
        EXPECT_NE(table, nullptr);
        host.ClearCalls();
        EXPECT_TRUE(table->Apply(item, error));
        std::vector<std::string> out;
        for (const std::string& line : host.Calls())
            if (line.rfind("Transport.", 0) == 0) out.push_back(line);
        return out;
    }
    void Current(int32_t profile, uint32_t item, bool value) {
        host.PutValue(profile, item, new CSimpleSerializable<bool>(value));
    }
    // The value a write left, read as a bool.
    std::string Value(int32_t profile, uint32_t item) {
        void* got = nullptr;
        if (host.Host()->GetService(COMPONENT_HOST_SERVICES, IConfigTransport::kIid, &got) != 0) return "?";
        TarvPtr<IConfigTransport> transport(static_cast<IConfigTransport*>(got));
        bool b = false;
        if (!ReadStored(transport.Get(), profile, item, &b)) return "absent";
        return b ? "true" : "false";
    }
};

TEST_F(RulesTest, ItemFourInOrderWritesTheThreeSwitchesThenOnlyWhatDiffers) {
    Current(0, 0x4013007, false);  // already as wanted
    Current(0, 0x401201D, false);  // differs: wanted true
    // 0x4004006 has no value: the empty answer is no value, so it is written.
    EXPECT_EQ(Applied(4, 1), (std::vector<std::string>{
                                 Write(kWriteOnly, 0x3015005), Write(kWriteOnly, 0x3015004),
                                 Write(kWriteOnly, 0x3015006), Read(0, 0x4013007), Read(0, 0x401201D),
                                 Write(0, 0x401201D), Read(0, 0x4004006), Write(0, 0x4004006)}));
    for (uint32_t item : {0x3015005u, 0x3015004u, 0x3015006u}) EXPECT_EQ(Value(kWriteOnly, item), "false");
    EXPECT_EQ(Value(0, 0x401201D), "true");
    EXPECT_EQ(Value(0, 0x4004006), "false");
    EXPECT_EQ(Value(0, 0x4013007), "false");
}

TEST_F(RulesTest, RulesOfEachItemAndStatus) {
    struct Case {
        uint32_t item;
        int32_t error;
        std::vector<std::string> calls;  // every current value absent
        std::vector<std::pair<uint32_t, const char*>> values;  // (item, value) at profile 0 or -2
    };
    const Case cases[] = {
        {4, 2,
         {Read(0, 0x4013007), Write(0, 0x4013007), Read(0, 0x401201D), Write(0, 0x401201D), Read(0, 0x4004006),
          Write(0, 0x4004006)},
         {{0x4013007, "true"}, {0x401201D, "false"}, {0x4004006, "true"}}},
        {8, 3,
         {Write(kWriteOnly, 0x3015004), Write(kWriteOnly, 0x3015005), Write(kWriteOnly, 0x3015006),
          Read(0, 0x4004006), Write(0, 0x4004006)},
         {{0x3015004, "true"}, {0x3015005, "true"}, {0x3015006, "true"}, {0x4004006, "true"}}},
        {8, 1,
         {Write(kWriteOnly, 0x3015004), Write(kWriteOnly, 0x3015005), Write(kWriteOnly, 0x3015006),
          Read(0, 0x4004006), Write(0, 0x4004006)},
         {{0x3015004, "false"}, {0x4004006, "false"}}},
        {5, 1, {Read(0, 0x400902B), Write(0, 0x400902B)}, {{0x400902B, "true"}}},
        {5, 9, {Read(0, 0x400902B), Write(0, 0x400902B)}, {{0x400902B, "false"}}},
        {11, 1, {}, {}},
        {1, 48, {}, {}},
    };
    for (const Case& c : cases) {
        host.ClearValues();
        EXPECT_EQ(Applied(c.item, c.error), c.calls) << c.item << "/" << c.error;
        for (const auto& [item, value] : c.values) {
            const int32_t profile = (item & 0xFFFF000u) == 0x3015000u ? kWriteOnly : 0;
            EXPECT_EQ(Value(profile, item), value) << c.item << "/" << c.error << " item " << std::hex << item;
        }
    }
}

TEST_F(RulesTest, AnUnreadableOrWronglyTypedCurrentValueIsWrittenAnyway) {
    // A failing read and a value of another type (read as the default, false).
    host.FailCalls(Read(0, 0x401201D), 1);
    EXPECT_EQ(Applied(4, 2), (std::vector<std::string>{
                                 Read(0, 0x4013007), Write(0, 0x4013007), Read(0, 0x401201D) + " [failed]",
                                 Write(0, 0x401201D), Read(0, 0x4004006), Write(0, 0x4004006)}));
    EXPECT_EQ(Value(0, 0x401201D), "false");
    host.ClearValues();
    host.PutValue(0, 0x401201D, new CSimpleSerializable<uint32_t>(1));
    const std::vector<std::string> calls = Applied(4, 1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), Write(0, 0x401201D)), calls.end());
    EXPECT_EQ(Value(0, 0x401201D), "true");
}

TEST_F(RulesTest, AFailedWriteStopsNoOtherRule) {
    host.FailCalls(Write(kWriteOnly, 0x3015004), 1);
    const std::vector<std::string> calls = Applied(8, 2);
    EXPECT_EQ(calls.size(), 5u);
    EXPECT_EQ(Value(kWriteOnly, 0x3015004), "absent");
    EXPECT_EQ(Value(kWriteOnly, 0x3015006), "true");
    EXPECT_EQ(Value(0, 0x4004006), "true");
}

TEST_F(RulesTest, TheTransportIsAskedForUntilHadThenHeldAndGivenBackAtDestroy) {
    CConfigRuleTable::Destroy();
    const std::vector<std::string> guestsOwn = host.Unbalanced();  // the bound guest's references
    host.SetServiceAnswer(COMPONENT_HOST_SERVICES, IConfigTransport::kIid, standin::Answer::Failure);
    EXPECT_TRUE(Applied(5, 1).empty()) << "no transport: nothing read or written";
    host.SetServiceAnswer(COMPONENT_HOST_SERVICES, IConfigTransport::kIid, standin::Answer::Normal);
    host.ClearCalls();
    for (int i = 0; i < 10; ++i) CConfigRuleTable::GetInstance()->Apply(5, i % 2 ? 1 : 9);
    size_t asked = 0;
    for (const std::string& line : host.Calls()) asked += line == "Host.GetService 0x4001000 IConfigTransport";
    EXPECT_EQ(asked, 1u);
    EXPECT_NE(host.Unbalanced(), guestsOwn) << "the table holds its reference";
    CConfigRuleTable::Destroy();
    EXPECT_EQ(host.Unbalanced(), guestsOwn);
    EXPECT_NE(CConfigRuleTable::GetInstance(), nullptr) << "a later use builds a new table";
}

// The table's rules are allocated as it is made: whichever allocation
// fails, no exception leaves for the status list that asked, and no table
// made in part is kept; the next ask makes it whole.
TEST_F(RulesTest, AnAllocationFailingWhileTheTableIsMadeLeavesNoTableAndNoException) {
    for (uint32_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        CConfigRuleTable::Destroy();
        CConfigRuleTable* table = nullptr;
        bool threw = false;
        autodiag_test::FailNthAllocation(k);
        try {
            table = CConfigRuleTable::GetInstance();
        } catch (...) {
            threw = true;
        }
        const bool failed = autodiag_test::AllocationFailed();
        autodiag_test::FailNthAllocation(0);
        ASSERT_FALSE(threw);
        if (!failed) {
            ASSERT_NE(table, nullptr);
            EXPECT_GT(k, 3u) << "the object and its three items' rules";
            ASSERT_EQ(table->Rules().size(), 3u);
            EXPECT_EQ(table->Rules().at(4).size(), 6u);
            EXPECT_EQ(table->Rules().at(5).size(), 1u);
            EXPECT_EQ(table->Rules().at(8).size(), 4u);
            break;
        }
        EXPECT_EQ(table, nullptr);
        ASSERT_LT(k, 100u) << "the table's allocations are few";
    }
}

TEST_F(RulesTest, ThreadsAskingAtOnceGetOneTable) {
    CConfigRuleTable::Destroy();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<CConfigRuleTable*> got(8, nullptr);
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            got[i] = CConfigRuleTable::GetInstance();
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::set<CConfigRuleTable*>(got.begin(), got.end()).size(), 1u);
}

}  // namespace
}  // namespace autodiag
