// The event-source registry, linked in, against the stand-in engine's road
// to the service host: the request records byte for byte, the first join and
// the last leave, the channel that cannot be had, the requests of a context.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <tarv/standins/engine_driver.h>
#include <tarv/standins/engine_events_control.h>
#include <tarv/standins/event_encoder.h>

#include "balanced_test.h"
#include "event_sources.h"
#include "host_link.h"

namespace {

using standin::EngineCalls;
using standin::EngineLog;
using vebmdt::EventSourceRegistry;

std::string HexOf(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// The channel's log line of a request record, as the byte array carries it.
std::string SendLine(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> wire = standin::EventRecordBuilder::Le(record.size(), 4);
    wire.insert(wire.end(), record.begin(), record.end());
    return "IEventSourceChannel::Send 0 0 0x200B003 type=\"class CSimpleSerializableByteArray *\" "
           "bytes=" +
           HexOf(wire);
}

std::vector<uint8_t> ResetRecord(const char16_t* name) {
    std::vector<uint8_t> r = standin::EventRecordBuilder::Units(name);
    for (uint32_t w : {3u, 6u, 0u}) {
        const std::vector<uint8_t> le = standin::EventRecordBuilder::Le(w, 4);
        r.insert(r.end(), le.begin(), le.end());
    }
    return r;
}

class RegistryTest : public vebmdt_test::BalancedTest {
protected:
    void SetUp() override {
        BalancedTest::SetUp();
        ASSERT_EQ(EventSourceRegistry::Users(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(EventSourceRegistry::Users(), 0);
        EXPECT_FALSE(EventSourceRegistry::HasChannel()) << "the channel outlived the last member";
        BalancedTest::TearDown();
    }

    static std::vector<std::string> Resets(uint32_t control) {
        std::vector<std::string> lines;
        for (const char16_t* name : vebmdt::kNamedEvents) lines.push_back(SendLine(ResetRecord(name)));
        lines.push_back("IEventSourceChannel::Control 0 0 0x200B004 44 " + std::to_string(control));
        return lines;
    }
    // Log lines of the road to the host and of the channel.
    static std::vector<std::string> HostCalls(uint32_t from = 0) {
        std::vector<std::string> out;
        for (const std::string& line : EngineLog(from)) {
            if (line.rfind("GetService", 0) == 0 || line.find("QueryInterface") != std::string::npos ||
                line.rfind("IEventSourceChannel", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }
};

TEST_F(RegistryTest, TheRequestRecordByteForByte) {
    const uint8_t data[4] = {0xD0, 0xD1, 0xD2, 0xD3};
    uint8_t block[40];
    std::memset(block, 0xEE, sizeof block);
    ASSERT_EQ(vebmdt::RequestRecordBytes(8, 4), 34u);
    ASSERT_EQ(vebmdt::WriteRequestRecord(block, 34, u"REGISTRY", 8, 1, 4, data), 0);
    const std::vector<uint8_t> expected = {
        'R', 0, 'E', 0, 'G', 0, 'I', 0, 'S', 0, 'T', 0, 'R', 0, 'Y', 0, 0, 0,  // 9 units
        1, 0, 0, 0,                                                          // action
        6, 0, 0, 0,                                                          // 6
        4, 0, 0, 0,                                                          // L
        0xD0, 0xD1, 0xD2, 0xD3};
    EXPECT_EQ(std::vector<uint8_t>(block, block + 34), expected);
    EXPECT_EQ(block[34], 0xEE) << "written past the record";

    struct Refused {
        const char* name;
        void* block;
        uint64_t room;
        uint32_t length;
        const void* data;
    };
    const Refused refused[] = {{"no block", nullptr, 34, 4, data},
                               {"a block one byte short", block, 33, 4, data},
                               {"data missing for its length", block, 40, 4, nullptr}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(vebmdt::WriteRequestRecord(r.block, r.room, u"REGISTRY", 8, 1, r.length, r.data),
                  TARV_E_INVALIDARG);
    }
    // An empty name is its NUL alone.
    ASSERT_EQ(vebmdt::WriteRequestRecord(block, 14, u"", 0, 2, 0, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 14),
              (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RegistryTest, FirstJoinResetsAndSwitchesOnLastLeaveResetsOnce) {
    EXPECT_EQ(EventSourceRegistry::Join(VEBSTAND_PluginManager()), 0);
    std::vector<std::string> expected = {
        "GetService 0x3073000 0",
        "engine service::QueryInterface host link",
        "host link::QueryInterface IConfigService",
        "IConfigService::QueryInterface IEventSourceChannel",
    };
    for (const std::string& line : Resets(0)) expected.push_back(line);
    expected.push_back("IEventSourceChannel::Control 0 0 0x200B004 44 1");
    EXPECT_EQ(HostCalls(), expected);
    EXPECT_TRUE(EventSourceRegistry::HasChannel());

    uint32_t mark = VEBSTAND_LogSize();
    EXPECT_EQ(EventSourceRegistry::Join(VEBSTAND_PluginManager()), 0);
    EXPECT_EQ(EventSourceRegistry::Join(VEBSTAND_PluginManager()), 0);
    EXPECT_EQ(EventSourceRegistry::Leave(), 0);
    EXPECT_EQ(EventSourceRegistry::Leave(), 0);
    EXPECT_EQ(EventSourceRegistry::Users(), 1);
    EXPECT_TRUE(EngineLog(mark).empty()) << "further joins and leaves only count";

    EXPECT_EQ(EventSourceRegistry::Leave(), 0);
    EXPECT_EQ(HostCalls(mark), Resets(0));
    EXPECT_FALSE(EventSourceRegistry::HasChannel());

    // A leave without a member changes nothing.
    mark = VEBSTAND_LogSize();
    EXPECT_EQ(EventSourceRegistry::Leave(), 0);
    EXPECT_EQ(EventSourceRegistry::Users(), 0);
    EXPECT_TRUE(EngineLog(mark).empty());
}

TEST_F(RegistryTest, WithoutAChannelMembersOnlyCount) {
    struct Case {
        const char* name;
        const char* failing;  // the step of the road that fails, or null
    };
    const Case cases[] = {{"no engine service", nullptr},
                          {"the service leads nowhere", "engine service::QueryInterface"},
                          {"no configuration service", "host link::QueryInterface"},
                          {"no channel", "IConfigService::QueryInterface"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VEBSTAND_Reset();
        if (c.failing == nullptr) {
            VEBSTAND_OfferHost(false);
        } else {
            VEBSTAND_FailCall(c.failing, 1, TARV_E_NOINTERFACE);
        }
        EXPECT_EQ(EventSourceRegistry::Join(VEBSTAND_PluginManager()), 0);
        EXPECT_EQ(EventSourceRegistry::Users(), 1);
        EXPECT_FALSE(EventSourceRegistry::HasChannel());
        EXPECT_EQ(EventSourceRegistry::Reset(), TARV_E_FAIL);
        EXPECT_EQ(EventSourceRegistry::SendRequest(nullptr, u"REGISTRY", 1, 0, nullptr), TARV_E_FAIL);
        EXPECT_EQ(EventSourceRegistry::Leave(), 0);
        EXPECT_TRUE(EngineCalls("IEventSourceChannel").empty());
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "") << "an object of the road was kept";
    }
}

TEST_F(RegistryTest, ResultsOfASendAreReleasedUnlessTheHostKeptThem) {
    // The stand-in host hands results out with every answer but 0x80000000,
    // with which it keeps them.
    VEBSTAND_SetResultCount(2);
    const uint8_t data[2] = {0x10, 0x20};
    for (int32_t answer : {0, TARV_E_INVALIDARG, TARV_E_FAIL}) {
        SCOPED_TRACE(answer);
        TarvPtr<IEventSourceChannel> channel =
            vebmdt::OpenHostInterface<IEventSourceChannel>(VEBSTAND_PluginManager());
        ASSERT_TRUE(channel);
        if (answer != 0) VEBSTAND_FailCall("IEventSourceChannel::Send", 1, answer);
        const uint32_t mark = VEBSTAND_LogSize();
        const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
        EXPECT_EQ(EventSourceRegistry::SendRequest(channel.Get(), u"DENY_PATHS", 2, 2, data),
                  answer);
        channel.Reset();
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks) << "the byte array and its block";
        EXPECT_EQ(EngineCalls("IEventSourceChannel::Send", mark),
                  (std::vector<std::string>{SendLine({'D', 0, 'E', 0, 'N', 0, 'Y', 0, '_', 0, 'P', 0,
                                                      'A', 0, 'T', 0, 'H', 0, 'S', 0, 0, 0, 2, 0,
                                                      0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 0x10, 0x20})}));
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "") << "results left unreleased";
    }
}

TEST_F(RegistryTest, ARecordTooLargeOrWithoutMemoryIsRefusedUnsent) {
    TarvPtr<IEventSourceChannel> channel =
        vebmdt::OpenHostInterface<IEventSourceChannel>(VEBSTAND_PluginManager());
    ASSERT_TRUE(channel);
    const uint8_t data[1] = {1};
    const uint32_t allocations = ZUTALLOC_Test_Allocations();
    // 2 * 9 + 12 + 0xFFFFFFF0 wraps to 14 in 32 bits.
    EXPECT_EQ(EventSourceRegistry::SendRequest(channel.Get(), u"REGISTRY", 1, 0xFFFFFFF0u, data),
              TARV_E_INVALIDARG);
    EXPECT_EQ(EventSourceRegistry::SendRequest(channel.Get(), u"REGISTRY", 1, 0x7FFFFFF0u, data),
              TARV_E_INVALIDARG);
    EXPECT_EQ(ZUTALLOC_Test_Allocations(), allocations) << "nothing allocated for it";
    EXPECT_EQ(EventSourceRegistry::SendRequest(channel.Get(), u"REGISTRY", 1, 4, nullptr),
              TARV_E_INVALIDARG);
    for (uint32_t k : {1u, 2u}) {  // the record's block, the byte array
        ZUTALLOC_Test_FailAllocation(k);
        EXPECT_EQ(EventSourceRegistry::SendRequest(channel.Get(), u"REGISTRY", 1, 1, data),
                  TARV_E_OUTOFMEMORY);
        ZUTALLOC_Test_FailAllocation(0);
    }
    EXPECT_TRUE(EngineCalls("IEventSourceChannel::Send").empty());
}

// ---- the requests of an analysis context --------------------------------------------

class ForwardTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_EQ(EventSourceRegistry::Join(VEBSTAND_PluginManager()), 0);
        ASSERT_EQ(NCoordInterface_create(&coordinator, VEBSTAND_Manager(), 31), 0);
        sample = VEBSTAND_NewSample(2, true);
        context = VEBSTAND_SampleContext(sample);
        mark = VEBSTAND_LogSize();
    }
    void TearDown() override {
        sample->Release();
        coordinator->Release();
        EXPECT_EQ(EventSourceRegistry::Leave(), 0);
        RegistryTest::TearDown();
    }
    void Add(const std::vector<uint8_t>& entry) {
        VEBSTAND_AddListEntry(context, 0x40101C1, entry.data(), static_cast<uint32_t>(entry.size()));
    }
    std::vector<std::string> Sent() const { return EngineCalls("IEventSourceChannel::Send", mark); }
    uint32_t Count(const char* op) const { return static_cast<uint32_t>(EngineCalls(op, mark).size()); }

    NCoordInterface* coordinator = nullptr;
    ISample* sample = nullptr;
    TarvAnalysisContext* context = nullptr;
    uint32_t mark = 0;
};

std::vector<uint8_t> Record(const std::u16string& name, uint32_t action,
                            const std::vector<uint8_t>& data) {
    std::vector<uint8_t> r = standin::EventRecordBuilder::Units(name);
    for (uint32_t w : {action, 6u, static_cast<uint32_t>(data.size())}) {
        const std::vector<uint8_t> le = standin::EventRecordBuilder::Le(w, 4);
        r.insert(r.end(), le.begin(), le.end());
    }
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

TEST_F(ForwardTest, OnlyActionsOneAndTwoGoToTheChannel) {
    const std::vector<uint8_t> data = {0xA1, 0xB2, 0xC3, 0xD4};
    Add(standin::RequestEntry(1, data.data(), 4, u"REGISTRY"));
    Add(standin::RequestEntry(3, nullptr, 0, u"DENY_PATHS"));
    Add(standin::RequestEntry(5, nullptr, 0, u"DENY_CMD_PATHS"));
    Add(standin::RequestEntry(2, data.data(), 2, u"COMMANDLINE_DENY"));
    Add(standin::RequestEntry(0, nullptr, 0, u"RENAME_FILE"));
    EventSourceRegistry::ForwardRequests(coordinator, sample);
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          SendLine(Record(u"REGISTRY", 1, data)),
                          SendLine(Record(u"COMMANDLINE_DENY", 2, {0xA1, 0xB2})),
                      }));
    EXPECT_EQ(Count("FindFirst"), 1u);
    EXPECT_EQ(Count("GetCurrent"), 5u);
    EXPECT_EQ(Count("FindNext"), 5u);
    EXPECT_EQ(Count("FindClose"), 1u);
}

TEST_F(ForwardTest, WhatTheWalkMeetsOnTheWay) {
    const std::vector<uint8_t> data = {7};
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> entries;
        const char* failing;  // an engine call that fails once, at its k-th use
        uint32_t at;
        bool dropContext;
        std::vector<std::u16string> sent;
        uint32_t closes;
    };
    const std::vector<uint8_t> one = standin::RequestEntry(1, data.data(), 1, u"ONE");
    const std::vector<uint8_t> two = standin::RequestEntry(2, data.data(), 1, u"TWO");
    const std::vector<uint8_t> three = standin::RequestEntry(1, data.data(), 1, u"THREE");
    // The first bytes of an entry, as a list that hands out less than its fields.
    constexpr size_t kNameOffset = offsetof(TarvEventRequestEntry, name);
    const auto Cut = [](const std::vector<uint8_t>& entry, size_t bytes) {
        return std::vector<uint8_t>(entry.begin(), entry.begin() + bytes);
    };
    const std::vector<Case> cases = {
        {"no context on the sample", {one}, nullptr, 0, true, {}, 0},
        {"no list in the context", {}, nullptr, 0, false, {}, 0},
        {"FindFirst fails", {one}, "FindFirst", 1, false, {}, 0},
        {"FindFirst's answer maps to a failure: its cursor is closed", {one},
         "mapZUTErrorToTarvError", 1, false, {}, 1},
        {"the second entry cannot be had", {one, two, three}, "GetCurrent", 2, false,
         {u"ONE", u"THREE"}, 1},
        {"FindNext fails early", {one, two, three}, "FindNext", 1, false, {u"ONE"}, 1},
        {"a name without its NUL inside its entry", {standin::RequestEntry(1, data.data(), 1, u"NONUL", false), two},
         nullptr, 0, false, {u"TWO"}, 1},
        {"a length the record cannot carry", {standin::RequestEntry(2, data.data(), 0xFFFFFFF0u, u"HUGE"), two},
         nullptr, 0, false, {u"TWO"}, 1},
        {"an entry shorter than its action", {Cut(one, 3), two}, nullptr, 0, false, {u"TWO"}, 1},
        {"an entry of its action alone", {Cut(one, 4), two}, nullptr, 0, false, {u"TWO"}, 1},
        {"an entry that ends inside its length", {Cut(one, kNameOffset - 1), two}, nullptr, 0, false, {u"TWO"}, 1},
        {"an entry without room for a name", {Cut(one, kNameOffset), two}, nullptr, 0, false, {u"TWO"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sample->Release();
        sample = VEBSTAND_NewSample(2, true);
        context = VEBSTAND_SampleContext(sample);
        for (const auto& e : c.entries) Add(e);
        if (c.dropContext) VEBSTAND_DropContextKey(sample);
        if (c.failing != nullptr) VEBSTAND_FailCall(c.failing, c.at, TARV_E_NOTAVAILABLE);
        mark = VEBSTAND_LogSize();
        EventSourceRegistry::ForwardRequests(coordinator, sample);
        std::vector<std::string> expected;
        for (const std::u16string& name : c.sent) {
            expected.push_back(SendLine(Record(name, name == u"TWO" ? 2 : 1, data)));
        }
        EXPECT_EQ(Sent(), expected);
        EXPECT_EQ(Count("FindClose"), c.closes);
    }
}

}  // namespace
