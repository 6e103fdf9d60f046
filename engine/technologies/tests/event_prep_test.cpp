// The event sample's way into the analysis context before the main pass and
// the context's values back onto the sample after it, through the event
// technology of the real plug-in.
#include <cstring>
#include <functional>

#include "event_fixture.h"

#ifndef _WIN32
#include <tarv/platform/time.h>
#include <tarv/sim/time.h>
#endif

namespace vebmdt_test {
namespace {

constexpr uint32_t kOwner = kEvent;
constexpr uint32_t kOrigin = 0x3019000;

class EventPrepTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        tech = Make(kEvent);
        ASSERT_NE(tech, nullptr);
        ResetEngine();
        SetResults({{0x402012A, 3}});
    }
    TarvResult Run(ISample* s, int32_t* verdict) { return Analyze(tech, s, verdict); }
    // Whether the main pass ran in the last analysis since `mark`.
    static bool MainPassRan(uint32_t mark) {
        for (const std::string& m : Modes(mark)) {
            if (m == "00020000") return true;
        }
        return false;
    }
    static std::u16string Wide(const void* p) {
        return p != nullptr ? std::u16string(static_cast<const char16_t*>(p)) : u"(none)";
    }

    ITarvInterface* tech = nullptr;
};

TEST_F(EventPrepTest, TheSubKindChoosesThePreparationTheOriginIsPassedOnAlways) {
    struct Case {
        int32_t subKind;
        bool origin;
        bool mainPass;
        uint32_t kind;  // of the record at 0x30800F9, 0: none
    };
    const Case cases[] = {{11001, true, true, 0},        {11005, true, true, 0x10013},
                          {11006, true, true, 0x110013}, {42, true, false, 0},
                          {11001, false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.subKind) + (c.origin ? "" : " without result 2 of the origin"));
        ISample* s = EventSample(c.subKind);
        Put(s, SAMPLE_KEY_ORIGIN, static_cast<int32_t>(kOrigin));
        if (c.origin) Put(s, SAMPLE_KEY_RESULT2, 55, &kOrigin);
        Put(s, SAMPLE_KEY_EVENT_VALUE11, 66);
        const uint32_t mark = LogMark();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), 0) << "a sub-kind it does not take is not reported";
        EXPECT_EQ(verdict, c.mainPass ? 3 : 0);
        EXPECT_EQ(MainPassRan(mark), c.mainPass);
        TarvAnalysisContext* ctx = VEBSTAND_SampleContext(s);
        EXPECT_EQ(ItemInt(ctx, 0x1010008), c.origin ? 55 : -999);
        EXPECT_EQ(ItemInt(ctx, 0x4010207), 66);
        EXPECT_EQ(ItemInt(ctx, 0x401019E), c.subKind == 11001 ? 101 : -999) << "preparation A";
        auto* record = static_cast<TarvEventRecord*>(VEBSTAND_ItemBlock(ctx, 0x30800F9));
        EXPECT_EQ(record != nullptr ? record->kind : 0u, c.kind) << "preparation B";
    }
}

// Preparation A, one source dropped or broken per row.
TEST_F(EventPrepTest, PreparationAWritesWhatItFindsAndStopsAtARequiredSource) {
    // Items in the order preparation A writes them, with the value each gets.
    struct ItemValue {
        uint32_t item;
        int32_t value;  // -1: a block
    };
    const std::vector<ItemValue> items = {
        {0x401019E, 101}, {0x40101C5, 102}, {0x40101C4, 103}, {0x40101C6, -1},
        {0x401019F, -1},  {0x40101A1, 9},   {0x40101A0, 11001}, {0x40101A5, -1},
        {0x30201DF, 104}, {0x40101C3, 1},   {0x1010007, 105}, {0x1010017, 106},
        {0x30201C9, 107}, {0x30201CA, 108}, {0x30201CB, 109}, {0x30201CC, 110},
    };
    const TarvDataKey values[10] = {SAMPLE_KEY_EVENT_VALUE1, SAMPLE_KEY_EVENT_VALUE2,
                                    SAMPLE_KEY_EVENT_VALUE3, SAMPLE_KEY_EVENT_VALUE4,
                                    SAMPLE_KEY_EVENT_VALUE5, SAMPLE_KEY_EVENT_VALUE6,
                                    SAMPLE_KEY_EVENT_VALUE7, SAMPLE_KEY_EVENT_VALUE8,
                                    SAMPLE_KEY_EVENT_VALUE9, SAMPLE_KEY_EVENT_VALUE10};
    const auto brokenObject = [](TarvDataKey key, uint32_t claimed, int32_t answer) {
        return [key, claimed, answer](ISample* s) {
            ITarvInterface* o = VEBSTAND_NewEventData("ab", 2);
            VEBSTAND_ShapeEventData(o, claimed, answer);
            VEBSTAND_PutObject(s, key, nullptr, o);
            o->Release();
        };
    };
    struct Case {
        const char* name;
        std::vector<TarvDataKey> without;      // sources left out
        std::function<void(ISample*)> change;  // or none
        std::vector<uint32_t> missing;         // items not written
        uint32_t lastWritten;                  // 0: the preparation goes to its end
        int32_t mark;
    };
    const std::vector<Case> cases = {
        {"every source there", {}, nullptr, {}, 0, 9},
        {"no second value", {SAMPLE_KEY_EVENT_VALUE2}, nullptr, {0x40101C5}, 0, 9},
        {"no third value, which is required", {SAMPLE_KEY_EVENT_VALUE3}, nullptr, {}, 0x40101C5, 9},
        {"no text", {}, [](ISample* s) { VEBSTAND_RemoveItem(VEBSTAND_EventContext(s), 0x2010042); },
         {0x40101C6}, 0, 9},
        {"an empty first object", {},
         [](ISample* s) { PutObject(s, SAMPLE_KEY_EVENT_OBJECT1, {}); }, {0x401019F}, 0, 9},
        {"the first object's data cannot be read", {},
         brokenObject(SAMPLE_KEY_EVENT_OBJECT1, 2, TARV_E_BADDATA), {}, 0x40101C6, 9},
        {"a first object claiming more than a size can hold", {},
         brokenObject(SAMPLE_KEY_EVENT_OBJECT1, 0xFFFFFFFEu, 0), {}, 0x40101C6, 9},
        {"no second object", {SAMPLE_KEY_EVENT_OBJECT2}, nullptr, {0x40101A5}, 0, 9},
        {"the second object's data cannot be read", {},
         brokenObject(SAMPLE_KEY_EVENT_OBJECT2, 2, TARV_E_BADDATA), {0x40101A5}, 0, 9},
        {"no fourth value", {SAMPLE_KEY_EVENT_VALUE4}, nullptr, {0x30201DF}, 0, 9},
        {"no sixth value", {SAMPLE_KEY_EVENT_VALUE6}, nullptr, {0x1010017}, 0, 9},
        {"no eighth value", {SAMPLE_KEY_EVENT_VALUE8}, nullptr, {0x30201CA}, 0, 9},
        {"no mark: 0 is written", {SAMPLE_KEY_MARK}, nullptr, {}, 0, 0},
        // SetContextValue: the pre-pass flag, then 0x401019E, 0x40101C5, 0x40101C4.
        {"the engine refuses the third value", {},
         [](ISample*) { VEBSTAND_FailCall("SetContextValue", 4, TARV_E_BADDATA); }, {}, 0x40101C5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto left = [&c](const TarvDataKey& k) {
            for (const TarvDataKey& w : c.without) {
                if (w == k) return false;
            }
            return true;
        };
        ISample* s = NewSample(2);
        Put(s, SAMPLE_KEY_SUBKIND, 11001);
        for (int i = 0; i < 10; ++i) {
            if (left(values[i])) Put(s, values[i], 101 + i);
        }
        if (left(SAMPLE_KEY_MARK)) Put(s, SAMPLE_KEY_MARK, 9, &kOwner);
        PutObject(s, SAMPLE_KEY_EVENT_OBJECT1, {1, 2, 3});
        if (left(SAMPLE_KEY_EVENT_OBJECT2)) PutObject(s, SAMPLE_KEY_EVENT_OBJECT2, {5, 6});
        static const char text[] = "abc";
        SetPointer(VEBSTAND_EventContext(s), 0x2010042, text);
        if (c.change) c.change(s);
        const uint32_t mark = LogMark();
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_TRUE(MainPassRan(mark)) << "the main pass runs on what was prepared";
        TarvAnalysisContext* ctx = VEBSTAND_SampleContext(s);
        bool written = true;
        for (const ItemValue& i : items) {
            SCOPED_TRACE(Hex(i.item));
            bool expected = written;
            for (uint32_t m : c.missing) expected &= m != i.item;
            EXPECT_EQ(Item(ctx, i.item), expected);
            if (expected && i.value >= 0) {
                EXPECT_EQ(ItemInt(ctx, i.item), i.item == 0x40101A1 ? c.mark : i.value);
            }
            if (i.item == c.lastWritten) written = false;
        }
    }
}

TEST_F(EventPrepTest, TheEventTextIsConvertedFromUtf8) {
    struct Case {
        const char* utf8;  // null: a null pointer
        std::u16string wide;
    };
    const Case cases[] = {{"Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
                          {"a\xFF" "b", u"a\uFFFDb"},
                          {"", u""},
                          {nullptr, u"(none)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8 ? c.utf8 : "null");
        ISample* s = EventSample(11001);
        SetPointer(VEBSTAND_EventContext(s), 0x2010042, c.utf8);
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(Wide(VEBSTAND_ItemBlock(VEBSTAND_SampleContext(s), 0x40101C6)), c.wide);
    }
}

TEST_F(EventPrepTest, AnObjectsBytesComeInAZeroedBlockTwoBytesLonger) {
    ISample* s = EventSample(11001);
    PutObject(s, SAMPLE_KEY_EVENT_OBJECT1, {0x41, 0x42, 0x43, 0x44, 0x45});
    int32_t verdict = 0;
    EXPECT_EQ(Run(s, &verdict), 0);
    const auto* block =
        static_cast<const uint8_t*>(VEBSTAND_ItemBlock(VEBSTAND_SampleContext(s), 0x401019F));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 7),
              (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44, 0x45, 0, 0}));
}

TEST_F(EventPrepTest, PreparationBHandsTheEngineARecordOfItsOwn) {
#ifndef _WIN32
    sim::SetSystemTime(1700000000);
#endif
    for (int32_t subKind : {11005, 11006}) {
        SCOPED_TRACE(subKind);
        ISample* s = EventSample(subKind);
        Put(s, SAMPLE_KEY_EVENT_VALUE3, -1);
        Put(s, SAMPLE_KEY_EVENT_VALUE2, 7);
        Put(s, SAMPLE_KEY_MARK, 4, &kOwner);
        Put(s, SAMPLE_KEY_EVENT_VALUE7, 17);
        static const char text[] = "evt";
        SetPointer(VEBSTAND_EventContext(s), 0x2010042, text);
        TarvEventRecord seen{};
        std::u16string seenText;
        onAnalysis = [&](TarvAnalysisContext* ctx, uint32_t mode) {
            auto* r = static_cast<TarvEventRecord*>(ItemPointer(ctx, 0x30800F9));
            if (mode == 512 && r != nullptr) {
                seen = *r;
                seenText = Wide(r->Text(32));
            }
        };
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(seen.kind, subKind == 11005 ? 0x10013u : 0x110013u);
        EXPECT_EQ(seen.reserved, 0u);
        EXPECT_EQ(seen.value1, 0xFFFFFFFFFFFFFFFFull) << "sign-extended";
        EXPECT_EQ(seen.value2, 7u);
        EXPECT_EQ(seenText, u"evt");
        for (int f = 1; f < 10; ++f) EXPECT_EQ(seen.fields[f], 0u);
#ifndef _WIN32
        EXPECT_EQ(seen.time, 1700000000ull * 10000000ull + plat::kFileTimeUnixEpoch);
#else
        EXPECT_NE(seen.time, 0u);
#endif
        TarvAnalysisContext* ctx = VEBSTAND_SampleContext(s);
        EXPECT_EQ(ItemInt(ctx, 0x40101A1), 4);
        EXPECT_EQ(ItemInt(ctx, 0x40101A0), subKind);
        EXPECT_EQ(ItemInt(ctx, 0x30201C9), 17);
        EXPECT_NE(VEBSTAND_ItemBlock(ctx, 0x30800F9), nullptr) << "the coordinator owns it now";
    }
#ifndef _WIN32
    sim::FollowMachineTime();
#endif
}

TEST_F(EventPrepTest, APreparationBThatFailsFreesItsRecord) {
    struct Case {
        const char* name;
        bool value3;
        const char* failing;
        uint32_t at;
        TarvResult answer;
    };
    // SetContextValue: the pre-pass flag, the mark, the sub-kind, then the record.
    const Case cases[] = {{"no third value: not a sample it takes", false, nullptr, 0, 0},
                          {"the engine refuses the record", true, "SetContextValue", 4, TARV_E_FAIL},
                          {"the engine refuses the mark", true, "SetContextValue", 2, TARV_E_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = VEBSTAND_NewSample(2, true);
        Put(s, SAMPLE_KEY_SUBKIND, 11005);
        if (c.value3) Put(s, SAMPLE_KEY_EVENT_VALUE3, 3);
        VEBSTAND_EventContext(s);
        static const char text[] = "evt";
        SetPointer(VEBSTAND_EventContext(s), 0x2010042, text);
        const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
        if (c.failing) VEBSTAND_FailCall(c.failing, c.at, TARV_E_BADDATA);
        const uint32_t mark = LogMark();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), c.answer);
        EXPECT_EQ(verdict, 0);
        EXPECT_FALSE(MainPassRan(mark));
        EXPECT_EQ(VEBSTAND_ItemBlock(VEBSTAND_SampleContext(s), 0x30800F9), nullptr);
        s->Release();
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks) << "the record and its text";
    }
}

TEST_F(EventPrepTest, TheEventBlobGoesToTheContextOnlyWhenItsDataIsRead) {
    struct Case {
        const char* name;
        bool present;
        uint32_t size;
        int32_t answer;
        bool written;
    };
    const Case cases[] = {{"read", true, 4, 0, true},
                          {"a positive answer", true, 4, 1, false},
                          {"a failed read", true, 4, TARV_E_BADDATA, false},
                          {"empty", true, 0, 0, false},
                          {"no blob", false, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = EventSample(11001);
        if (c.present) {
            ITarvInterface* o = VEBSTAND_NewEventData("blob", c.size);
            VEBSTAND_ShapeEventData(o, c.size, c.answer);
            VEBSTAND_PutObject(s, SAMPLE_KEY_EVENT_OBJECT3, nullptr, o);
            o->Release();
        }
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        const void* block = VEBSTAND_ItemBlock(VEBSTAND_SampleContext(s), 0x30101AF);
        EXPECT_EQ(block != nullptr, c.written);
        if (block != nullptr) {
            EXPECT_EQ(std::memcmp(block, "blob", 4), 0);
        }
    }
}

// ---- after the main pass --------------------------------------------------------------

TEST_F(EventPrepTest, ContextValuesComeBackOntoTheSample) {
    static const char16_t text[] = u"hi";
    static const uint8_t narrow2[] = {0x61, 0, 0x62, 0, 0};
    static const uint8_t narrow1[] = {0x61, 0, 0};
    static const uint8_t narrowEmpty[] = {0, 0x61, 0, 0};
    static const uint8_t data[] = {9, 8, 7};
    struct Case {
        const char* name;
        std::function<void(TarvAnalysisContext*)> set;
        std::function<void(ISample*)> check;
    };
    const std::vector<Case> cases = {
        {"the flag 1", [](TarvAnalysisContext* c) { SetItem(c, 0x40101A7, 1); },
         [](ISample* s) { EXPECT_EQ(Stored(s, SAMPLE_KEY_FLAG, kOwner), 1); }},
        {"the flag 0", [](TarvAnalysisContext* c) { SetItem(c, 0x40101A7, 0); },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_FLAG, &kOwner)); }},
        {"no flag", [](TarvAnalysisContext*) {},
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_FLAG, &kOwner)); }},
        {"a text",
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101A9, 1);
             SetPointer(c, 0x40101AB, text);
         },
         [](ISample* s) {
             EXPECT_EQ(Bytes(s, SAMPLE_KEY_TEXT, &kOwner),
                       (std::vector<uint8_t>{'h', 0, 'i', 0, 0, 0}));
         }},
        {"a text not flagged",
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101A9, 0);
             SetPointer(c, 0x40101AB, text);
         },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_TEXT, &kOwner)); }},
        {"a flagged null text",
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101A9, 1);
             SetPointer(c, 0x40101AB, nullptr);
         },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_TEXT, &kOwner)); }},
        {"a list of two narrow texts", [](TarvAnalysisContext* c) { SetPointer(c, 0x301001B, narrow2); },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_TEXT_LIST, &kOwner).size(), 5u); }},
        {"a list of one", [](TarvAnalysisContext* c) { SetPointer(c, 0x301001B, narrow1); },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_TEXT_LIST, &kOwner).size(), 3u); }},
        {"an empty list", [](TarvAnalysisContext* c) { SetPointer(c, 0x301001B, narrowEmpty); },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_TEXT_LIST, &kOwner)); }},
        {"no list", [](TarvAnalysisContext* c) { SetPointer(c, 0x301001B, nullptr); },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_TEXT_LIST, &kOwner)); }},
        {"data",
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101BF, 3);
             SetPointer(c, 0x40101BE, data);
         },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_DATA, &kOwner), (std::vector<uint8_t>{9, 8, 7})); }},
        {"data of size 0",
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101BF, 0);
             SetPointer(c, 0x40101BE, data);
         },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_DATA, &kOwner)); }},
        {"data of size 3 without its bytes",
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101BF, 3);
             SetPointer(c, 0x40101BE, nullptr);
         },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_DATA, &kOwner)); }},
        {"a value", [](TarvAnalysisContext* c) { SetItem(c, 0x30201E8, 9); },
         [](ISample* s) {
             int32_t v = -1;
             EXPECT_TRUE(VEBSTAND_GetInt(s, SAMPLE_KEY_VALUE, nullptr, &v));
             EXPECT_EQ(v, 9);
         }},
        {"no value: 0", [](TarvAnalysisContext*) {},
         [](ISample* s) {
             int32_t v = -1;
             EXPECT_TRUE(VEBSTAND_GetInt(s, SAMPLE_KEY_VALUE, nullptr, &v));
             EXPECT_EQ(v, 0);
         }},
        {"the context block",
         [](TarvAnalysisContext* c) { VEBSTAND_SetItem(c, 0x1010016, "\x01\x02\x03", 3); },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_BLOCK, &kOwner), (std::vector<uint8_t>{1, 2, 3})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = EventSample(11001);
        c.set(VEBSTAND_SampleContext(s));
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        c.check(s);
    }
}

TEST_F(EventPrepTest, WideTextsOfTheContextBecomeObjectsOnTheSample) {
    static const char16_t texts[] = u"a\0bc\0";
    for (bool failOne : {false, true}) {
        SCOPED_TRACE(failOne ? "the second object cannot be made" : "both made");
        ISample* s = EventSample(11001);
        SetPointer(VEBSTAND_SampleContext(s), 0x40101BD, texts);
        if (failOne) VEBSTAND_FailCall("ISampleStore::CreateObject", 2, TARV_E_OUTOFMEMORY);
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(standin::EngineCalls("ISampleStore::CreateObject").size(), 2u);
        ITarvInterface* held = VEBSTAND_GetObject(s, SAMPLE_KEY_OBJECTS, &kOwner);
        ASSERT_NE(held, nullptr);
        auto* list = static_cast<IList<ITarvInterface*>*>(held);
        ASSERT_EQ(list->GetCount(), 2u);
        std::vector<std::vector<uint8_t>> bytes;
        auto* it = list->Begin();
        for (; !it->IsEnd(); it->Next()) {
            ITarvInterface* o = *it->Get();
            uint32_t size = 0;
            std::vector<uint8_t> b;
            if (o != nullptr && VEBSTAND_EventDataBytes(o, nullptr, &size)) {
                b.resize(size);
                VEBSTAND_EventDataBytes(o, b.data(), &size);
            }
            bytes.push_back(b);
        }
        it->Release();
        held->Release();
        EXPECT_EQ(bytes[0], (std::vector<uint8_t>{'a', 0, 0, 0}));
        const std::vector<uint8_t> second =
            failOne ? std::vector<uint8_t>{} : std::vector<uint8_t>{'b', 0, 'c', 0, 0, 0};
        EXPECT_EQ(bytes[1], second);
        ResetEngine();
        SetResults({{0x402012A, 3}});
    }
}

TEST_F(EventPrepTest, ResultFiveDecidesWhetherTheConfigurationStays) {
    for (int32_t fifth : {2, 3, -1}) {
        SCOPED_TRACE(fifth);
        if (fifth >= 0) {
            SetResults({{0x402012A, 3}, {0x402012C, fifth}});
        } else {
            SetResults({{0x402012A, 3}});
            VEBSTAND_FailCall("idata_storeIntData", 5, TARV_E_FAIL);  // result 5 not stored
        }
        ISample* s = EventSample(11001);
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(VEBSTAND_ValueKind(s, SAMPLE_KEY_ANALYSIS, &kOwner) == 3, fifth == 2);
    }
}

}  // namespace
}  // namespace vebmdt_test
