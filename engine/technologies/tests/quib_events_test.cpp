// The QUIB events technology through the real plug-in: its switch, the
// record it builds from the event and the platform library, the one main
// pass, what comes back onto the sample, its version strings.
#include <cstring>
#include <functional>
#include <map>

#include "event_fixture.h"

namespace vebmdt_test {
namespace {

using standin::EngineCalls;
using standin::EngineLog;

constexpr uint32_t kOwner = kQuib;
constexpr uint32_t kOrigin = 0x3019000;

class QuibTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        tech = Make(kQuib);
        ASSERT_NE(tech, nullptr);
        ResetEngine();
        const uint8_t block[3] = {0xB1, 0xB2, 0xB3};
        VEBPAL_Test_SetBlock(block, sizeof block);
        SetResults({{0x402012A, 5}});
    }
    void TearDown() override {
        VEBPAL_Test_SetBlock(nullptr, 0);
        EventTest::TearDown();
    }
    // A type-2 sample the QUIB technology takes.
    ISample* QuibSample(int32_t subKind = 10001) {
        ISample* s = NewSample(2);
        Put(s, SAMPLE_KEY_SUBKIND, subKind);
        Put(s, SAMPLE_KEY_EVENT_VALUE3, -2);
        Put(s, SAMPLE_KEY_EVENT_VALUE2, 7);
        static const char text[] = "Gr\xC3\xBC\xC3\x9F" "e";
        SetPointer(VEBSTAND_EventContext(s), 0x2010042, text);
        return s;
    }
    TarvResult Run(ISample* s, int32_t* verdict) { return Analyze(tech, s, verdict); }

    ITarvInterface* tech = nullptr;
};

TEST_F(QuibTest, SwitchedOffItTouchesNoSample) {
    struct Case {
        bool enabled;
        int32_t type;
        TarvResult answer;
        int32_t verdict;
    };
    const Case cases[] = {
        {true, 2, 0, 5},  // the engine's verdict
        {true, 19, 0, 9},  // field 7 of the record
        {true, 5, SAMPLE_NOT_ANALYZED, kUntouched},
        {false, 2, SAMPLE_NOT_ANALYZED, kUntouched},
        {false, 19, SAMPLE_NOT_ANALYZED, kUntouched},
        {false, 5, SAMPLE_NOT_ANALYZED, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.enabled ? "on" : "off") + " type " + std::to_string(c.type));
        VEBSTAND_SetBool(0, 0x3081001, c.enabled);
        ASSERT_EQ(Initialize(tech, 0), 0);
        ISample* s = c.type == 2 ? QuibSample() : NewSample(c.type);
        if (c.type == 19) {
            VEBSTAND_SetRecordField(s, 6, "50860032", 8);
            for (uint32_t field : {7u, 8u, 9u, 10u, 11u, 13u}) VEBSTAND_SetRecordField(s, field, "9", 1);
        }
        const uint32_t mark = LogMark();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), c.answer);
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(Stored(s, SAMPLE_KEY_RESULT1, kOwner), c.answer == 0 ? c.verdict : -999);
        if (!c.enabled) {
            EXPECT_TRUE(EngineLog(mark).empty()) << "no sample access at all";
        }
    }
}

TEST_F(QuibTest, TheRecordCarriesTheEventTheBlockAndTheText) {
    ISample* s = QuibSample();
    TarvEventRecord seen{};
    std::vector<uint8_t> block;
    std::u16string text;
    onAnalysis = [&](TarvAnalysisContext* c, uint32_t mode) {
        auto* r = static_cast<TarvEventRecord*>(ItemPointer(c, 0x30800F9));
        if (mode != 512 || r == nullptr) return;
        seen = *r;
        const auto* b = reinterpret_cast<const uint8_t*>(r->Text(32));
        if (b != nullptr) block.assign(b, b + 3);
        if (r->Text(36) != nullptr) text = r->Text(36);
    };
    const uint32_t flagged = ZUTALLOC_Test_FlaggedAllocations();
    int32_t verdict = kUntouched;
    EXPECT_EQ(Run(s, &verdict), 0);
    EXPECT_EQ(verdict, 5);
    EXPECT_EQ(seen.kind, 0x11000Eu);
    EXPECT_EQ(seen.value1, 0xFFFFFFFFFFFFFFFEull) << "sign-extended";
    EXPECT_EQ(seen.value2, 7u);
    EXPECT_EQ(seen.time, 0u);
    EXPECT_EQ(block, (std::vector<uint8_t>{0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(text, u"Gr\u00FC\u00DFe");
    EXPECT_EQ(ZUTALLOC_Test_FlaggedAllocations(), flagged + 1) << "the block from Qmalloc(size, 1)";
    EXPECT_EQ(EngineCalls("ZUTPAL_SetInfoItem"),
              (std::vector<std::string>{"ZUTPAL_SetInfoItem 0 FEFFFFFF"}));
    EXPECT_EQ(EngineCalls("SetContextValue 0x30800F9"),
              (std::vector<std::string>{"SetContextValue 0x30800F9 " + std::to_string(sizeof(void*)) +
                                        " release 1"}));
    EXPECT_EQ(Stored(s, SAMPLE_KEY_RESULT1, kOwner), 5);
    EXPECT_EQ(ItemPointer(VEBSTAND_SampleContext(s), 0x30201D9), nullptr) << "the freed handle";
    // The record, its block and its text go with the context.
    const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
    ASSERT_NE(VEBSTAND_ItemBlock(VEBSTAND_SampleContext(s), 0x30800F9), nullptr);
    VEBSTAND_RemoveItem(VEBSTAND_SampleContext(s), 0x30800F9);
    EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks - 3);
}

TEST_F(QuibTest, OnlySubKinds10001And10018AreAnalysedTheOriginAlwaysPassedOn) {
    struct Case {
        int32_t subKind;  // 0: none
        bool analysed;
    };
    for (const Case& c : {Case{10001, true}, Case{10018, true}, Case{10002, false}, Case{0, false}}) {
        SCOPED_TRACE(c.subKind);
        ISample* s = QuibSample(c.subKind);
        if (c.subKind == 0) {
            s = NewSample(2);
            Put(s, SAMPLE_KEY_EVENT_VALUE3, 1);
            Put(s, SAMPLE_KEY_EVENT_VALUE2, 2);
            VEBSTAND_EventContext(s);
        }
        Put(s, SAMPLE_KEY_ORIGIN, static_cast<int32_t>(kOrigin));
        Put(s, SAMPLE_KEY_RESULT2, 55, &kOrigin);
        Put(s, SAMPLE_KEY_EVENT_VALUE11, 66);
        const uint32_t mark = LogMark();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(Count("CAnalysisConfig::Analize", mark), c.analysed ? 1u : 0u);
        EXPECT_EQ(verdict, c.analysed ? 5 : 0);
        TarvAnalysisContext* ctx = VEBSTAND_SampleContext(s);
        EXPECT_EQ(ItemInt(ctx, 0x1010008), 55);
        EXPECT_FALSE(Item(ctx, 0x4010207)) << "only the first half of the pass-on";
        EXPECT_EQ(VEBPAL_Test_OpenItems(), 0);
    }
}

TEST_F(QuibTest, ThePlatformRoadEitherGivesTheBlockOrNoAnalysis) {
    struct Case {
        const char* name;
        const char* failing;
        uint32_t at;
        int32_t code;
        bool emptyBlock;
        bool analysed;
        uint32_t closes;
    };
    const Case cases[] = {
        {"the info item is refused", "ZUTPAL_SetInfoItem", 1, TARV_E_FAIL, false, false, 0},
        {"no item found", "ZUTPAL_FindFirstItem", 1, TARV_E_FAIL, false, false, 0},
        {"the size is not asked for", "ZUTPAL_GetBLKValue", 1, 0, false, false, 1},
        {"an empty block", nullptr, 0, 0, true, false, 1},
        {"the block cannot be read", "ZUTPAL_GetBLKValue", 2, TARV_E_FAIL, false, false, 1},
        {"a positive answer of the read", "ZUTPAL_GetBLKValue", 2, 1, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.emptyBlock) VEBPAL_Test_SetBlock(nullptr, 0);
        ISample* s = QuibSample();
        Put(s, SAMPLE_KEY_ORIGIN, static_cast<int32_t>(kOrigin));
        Put(s, SAMPLE_KEY_RESULT2, 55, &kOrigin);
        if (c.failing) VEBSTAND_FailCall(c.failing, c.at, c.code);
        const uint32_t mark = LogMark();
        const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(Count("CAnalysisConfig::Analize", mark), c.analysed ? 1u : 0u);
        EXPECT_EQ(Count("ZUTPAL_FindCloseItem", mark), c.closes);
        EXPECT_EQ(VEBPAL_Test_OpenItems(), 0);
        EXPECT_EQ(ItemInt(VEBSTAND_SampleContext(s), 0x1010008), 55) << "whatever the result";
        if (!c.analysed) {
            EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks) << "the record was freed";
        }
        const uint8_t block[3] = {0xB1, 0xB2, 0xB3};
        VEBPAL_Test_SetBlock(block, sizeof block);
    }
}

TEST_F(QuibTest, WhatComesBackOntoTheSample) {
    static const uint8_t data[] = {9, 8, 7};
    static const uint8_t narrow[] = {0x61, 0, 0x62, 0, 0};
    struct Case {
        const char* name;
        int32_t verdict;
        std::function<void(TarvAnalysisContext*)> set;
        std::function<void(ISample*)> check;
    };
    const std::vector<Case> cases = {
        {"the flag", 5, [](TarvAnalysisContext* c) { SetItem(c, 0x40101A7, 1); },
         [](ISample* s) { EXPECT_EQ(Stored(s, SAMPLE_KEY_FLAG, kOwner), 1); }},
        {"no flag", 5, [](TarvAnalysisContext*) {},
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_FLAG, &kOwner)); }},
        {"data with a verdict", 5,
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101BF, 3);
             SetPointer(c, 0x40101BE, data);
         },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_DATA, &kOwner), (std::vector<uint8_t>{9, 8, 7})); }},
        {"data without a verdict", 0,
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101BF, 3);
             SetPointer(c, 0x40101BE, data);
         },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_DATA, &kOwner)); }},
        {"the narrow list", 0, [](TarvAnalysisContext* c) { SetPointer(c, 0x301001B, narrow); },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_TEXT_LIST, &kOwner).size(), 5u); }},
        {"the context block", 0,
         [](TarvAnalysisContext* c) { VEBSTAND_SetItem(c, 0x1010016, "\x01\x02", 2); },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_BLOCK, &kOwner), (std::vector<uint8_t>{1, 2})); }},
        {"no text of the event technology's kind", 5,
         [](TarvAnalysisContext* c) {
             static const char16_t text[] = u"hi";
             SetItem(c, 0x40101A9, 1);
             SetPointer(c, 0x40101AB, text);
         },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_TEXT, &kOwner)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetResults({{0x402012A, c.verdict}});
        ISample* s = QuibSample();
        c.set(VEBSTAND_SampleContext(s));
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(verdict, c.verdict);
        c.check(s);
    }
}

TEST_F(QuibTest, FailuresAreNotAnsweredAsAVerdict) {
    struct Case {
        const char* name;
        const char* failing;
        int32_t code;
        TarvResult answer;
        int32_t verdict;
    };
    const Case cases[] = {
        {"no configuration", "CAnalysisConfig_Create", TARV_E_NOOBJECT, TARV_E_NOOBJECT, kUntouched},
        {"no platform object", "VEBPAL_InitializeObject", TARV_E_NOTAVAILABLE, TARV_E_NOTAVAILABLE, 0},
        {"the analysis fails", "CAnalysisConfig::Analize", TARV_E_WRONGTYPE, TARV_E_WRONGTYPE, 0},
        {"the engine refuses the record", "SetContextValue", TARV_E_BADDATA, TARV_E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = QuibSample();
        // SetContextValue: the handle first, then the record.
        VEBSTAND_FailCall(c.failing, std::strcmp(c.failing, "SetContextValue") == 0 ? 2 : 1, c.code);
        [[maybe_unused]] const size_t traces = TraceCount();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), c.answer);
        EXPECT_EQ(verdict, c.verdict);
#ifndef _WIN32
        ASSERT_FALSE(TracesSince(traces).empty());
        EXPECT_EQ(LastTrace().flags, 0x08u);
#endif
    }
}

TEST_F(QuibTest, WithoutItsRecordNoAnalysisRuns) {
    struct Case {
        const char* name;
        bool store;
        bool memory;
        TarvResult answer;
    };
    // The record's block is the first the analysis takes from the engine's allocator.
    const Case cases[] = {{"no memory for the record", true, false, TARV_E_OUTOFMEMORY},
                          {"a sample without a store", false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = c.store ? QuibSample() : NewSample(2, false);
        if (!c.store) VEBSTAND_EventContext(s);
        const uint32_t mark = LogMark();
        const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
        if (!c.memory) ZUTALLOC_Test_FailAllocation(1);
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), c.answer);
        ZUTALLOC_Test_FailAllocation(0);
        EXPECT_EQ(Count("CAnalysisConfig::Analize", mark), 0u);
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks);
    }
}

TEST_F(QuibTest, InitializeFillsOnlyEmptyVersionStringsAndBoundsThem) {
    // The first string from an analysis, the second one longer than the buffer.
    ASSERT_EQ(Activate(tech), 0);
    ISample* s = QuibSample();
    const std::u16string first = u"7.7.7.7";
    VEBSTAND_SetItem(VEBSTAND_SampleContext(s), 0x30F019D, first.c_str(), 16);
    int32_t verdict = 0;
    ASSERT_EQ(Run(s, &verdict), 0);
    ASSERT_EQ(EngineCalls("IConfigTransport::Write").size(), 1u);

    VEBSTAND_SetBool(0, 0x3081001, true);
    const std::u16string longer(300, u'8');
    VEBSTAND_SetString(0, 0x3078004, longer.c_str());
    VEBSTAND_SetString(0, 0x3078003, u"1.1.1.1");
    uint32_t mark = LogMark();
    EXPECT_EQ(Initialize(tech, 0), 0);
    std::vector<std::string> reads;
    for (const std::string& line : EngineCalls("ReadString", mark)) reads.push_back(line);
    EXPECT_EQ(reads, (std::vector<std::string>{"ReadString 0 0x3078004 size=520",
                                               "ReadString 0 0x3078005 size=520",
                                               "ReadString 0 0x3078006 size=520"}));
    // What Initialize kept: 260 units of the second; the first one untouched.
    for (const auto& [item, text, written] :
         std::vector<std::tuple<uint32_t, std::u16string, bool>>{
             {0x30F019D, u"7.7.7.7", false},
             {0x1010018, std::u16string(260, u'8'), false},
             {0x1010018, std::u16string(259, u'8'), true}}) {
        SCOPED_TRACE(Hex(item));
        ISample* next = QuibSample();
        VEBSTAND_SetItem(VEBSTAND_SampleContext(next), item, text.c_str(),
                         static_cast<uint32_t>(text.size() * 2));
        mark = LogMark();
        ASSERT_EQ(Run(next, &verdict), 0);
        EXPECT_EQ(EngineCalls("IConfigTransport::Write", mark).size(), written ? 1u : 0u);
    }
}

TEST_F(QuibTest, OnlyTheFirstActivatedObjectWritesTheVersionsBack) {
    ITarvInterface* other = Make(kQuib);
    ASSERT_EQ(Activate(tech), 0);
    ASSERT_EQ(Activate(other), 0);
    for (const auto& [t, writes] : {std::pair{tech, 1u}, std::pair{other, 0u}}) {
        ISample* s = QuibSample();
        const std::u16string text = u"2.0";
        VEBSTAND_SetItem(VEBSTAND_SampleContext(s), 0x101001A, text.c_str(), 8);
        const uint32_t mark = LogMark();
        int32_t verdict = 0;
        EXPECT_EQ(Analyze(t, s, &verdict), 0);
        const std::vector<std::string> w = EngineCalls("IConfigTransport::Write", mark);
        ASSERT_EQ(w.size(), writes);
        if (writes != 0) {
            EXPECT_NE(w[0].find("0 -2 0x3078006"), std::string::npos) << w[0];
        }
    }
}

TEST_F(QuibTest, EveryFailingEngineCallAndAllocationStaysBalanced) {
    const auto prepare = []() {
        ISample* s = VEBSTAND_NewSample(2, true);
        Put(s, SAMPLE_KEY_SUBKIND, 10018);
        Put(s, SAMPLE_KEY_EVENT_VALUE3, 3);
        Put(s, SAMPLE_KEY_EVENT_VALUE2, 4);
        static const char text[] = "t";
        SetPointer(VEBSTAND_EventContext(s), 0x2010042, text);
        TarvAnalysisContext* c = VEBSTAND_SampleContext(s);
        SetItem(c, 0x40101A7, 1);
        static const uint8_t data[] = {1};
        SetItem(c, 0x40101BF, 1);
        SetPointer(c, 0x40101BE, data);
        const std::u16string version = u"3.0";
        VEBSTAND_SetItem(c, 0x30F019D, version.c_str(), 8);
        return s;
    };
    ASSERT_EQ(Activate(tech), 0);
    const Outcomes outcomes = {
        // Nothing judged, the verdict untouched.
        {"ISample::GetType #1", {SAMPLE_NOT_ANALYZED, kUntouched}},
        {"idata_getPtrData #1", {TARV_E_FAIL, kUntouched}},  // the analysis context
        {"CAnalysisConfig_Create #1", {TARV_E_FAIL, kUntouched}},
        // The analysis that cannot be run: its failure.
        {"VEBPAL_InitializeObject #1", {TARV_E_FAIL, 0}},
        {"SetContextValue #2", {TARV_E_FAIL, 0}},  // the record
        {"CAnalysisConfig::Analize #1", {TARV_E_FAIL, 0}},
        {RecordAllocation(), {TARV_E_OUTOFMEMORY, 0}},
        {"allocation Qmalloc 3 1 #1", {TARV_E_FAIL, 0}},  // the platform's block
        // No sub-kind of its own, or no block from the platform: not run, no error.
        {"idata_getPtrData #2", {0, 0}},
        {"ISample::GetStore #1", {0, 0}},
        {"ISampleStore::GetValue #1", {0, 0}},
        {"ISampleStore::GetValue #2", {0, 0}},
        {"ISampleStore::GetValue #3", {0, 0}},
        {"ZUTPAL_SetInfoItem #1", {0, 0}},
        {"ZUTPAL_FindFirstItem #1", {0, 0}},
        {"ZUTPAL_GetBLKValue #1", {0, 0}},
        {"ZUTPAL_GetBLKValue #2", {0, 0}},
        // The results out of reach of the callback: verdict 0.
        {"idata_storeTarvData #1", {0, 0}},
        {"idata_getPtrData #3", {0, 0}},
        {"CAnalysisConfig::GetItem #1", {0, 0}},
        {"CAnalysisConfig_Attach #1", {0, 0}},
        {"CAnalysisConfig::GetItem #2", {0, 0}},  // the verdict's item
    };
    EveryStepFailingInTurn(tech, prepare, {{0x402012A, 5}}, 5, outcomes, 30, 4);
}

}  // namespace
}  // namespace vebmdt_test
