// The event technology through the real plug-in: type-19 records, the two
// passes of a type-2 sample, its slot 9, its items, its version strings and
// its membership of the event-source registry.
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "event_fixture.h"

#ifndef _WIN32
#include <tarv/sim/time.h>
#endif

namespace vebmdt_test {
namespace {

using standin::EngineCalls;
using standin::EngineLog;
using standin::Slot;

constexpr uint32_t kOwner = kEvent;
constexpr uint32_t kPrePassOwner = 0x3019000;

TarvResult SetItemSlot(ITarvInterface* t, uint32_t item, uint32_t value) {
    return Slot<TarvResult, uint32_t, uint32_t, uint32_t, uint32_t>(t, kSetItem, 0u, item, value, 4u);
}

// ---- type 19 ----------------------------------------------------------------------

struct RecordCase {
    const char* name;
    std::map<uint32_t, std::optional<std::string>> changed;  // nullopt: the read fails
    TarvResult answer;
    std::vector<int32_t> stored;  // results 1 to 6; empty: none
};

struct RecordTechnology {
    uint32_t id;
    const char* own;  // its id in decimal
};

class RecordTest : public EventTest, public ::testing::WithParamInterface<RecordTechnology> {};

TEST_P(RecordTest, FieldsOfTheRecordAreTheVerdictAndTheResults) {
    const RecordTechnology tech = GetParam();
    ITarvInterface* t = Make(tech.id);
    ASSERT_NE(t, nullptr);
    const std::vector<RecordCase> cases = {
        {"a record of this technology", {}, 0, {5, 7, 8, 6, 9, 13}},
        {"a record of another technology", {{6, "50851840"}}, SAMPLE_NOT_ANALYZED, {}},
        {"a technology that is no number", {{6, "abc"}}, SAMPLE_NOT_ANALYZED, {}},
        {"field 6 unreadable", {{6, std::nullopt}}, TARV_E_BADDATA, {}},
        {"field 7 unreadable", {{7, std::nullopt}}, TARV_E_BADDATA, {}},
        {"field 8 unreadable", {{8, std::nullopt}}, TARV_E_BADDATA, {}},
        {"field 9 unreadable", {{9, std::nullopt}}, TARV_E_BADDATA, {}},
        {"field 10 unreadable", {{10, std::nullopt}}, TARV_E_BADDATA, {}},
        {"field 11 unreadable", {{11, std::nullopt}}, TARV_E_BADDATA, {}},
        {"field 13 unreadable", {{13, std::nullopt}}, 0, {5, 7, 8, 6, 9, 0}},
        {"texts as the C library reads them",
         {{7, "  12x"}, {8, "-5"}, {9, "99999999999"}, {10, "-99999999999"},
          {11, "12345678901234567890"}},  // 20 bytes, no NUL
         0,
         {12, INT_MAX, INT_MIN, -5, INT_MAX, 13}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = NewSample(19);
        std::map<uint32_t, std::optional<std::string>> fields = {
            {6, std::string(tech.own)}, {7, "5"}, {8, "6"}, {9, "7"}, {10, "8"}, {11, "9"}, {13, "13"}};
        for (const auto& [f, text] : c.changed) fields[f] = text;
        for (const auto& [f, text] : fields) {
            VEBSTAND_SetRecordField(s, f, text ? text->c_str() : nullptr,
                                    text ? static_cast<uint32_t>(text->size()) : 0);
        }
        const uint32_t mark = LogMark();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Analyze(t, s, &verdict), c.answer);
        EXPECT_EQ(Count("IEventRecord::Open", mark), 1u);
        EXPECT_EQ(Count("IEventRecord::Close", mark), 1u) << "closed after every successful open";
        const TarvDataKey keys[6] = {SAMPLE_KEY_RESULT1, SAMPLE_KEY_RESULT2, SAMPLE_KEY_RESULT3,
                                     SAMPLE_KEY_RESULT4, SAMPLE_KEY_RESULT5, SAMPLE_KEY_RESULT6};
        for (int i = 0; i < 6; ++i) {
            if (c.stored.empty()) {
                EXPECT_FALSE(HasStored(s, keys[i], &tech.id)) << "result " << i + 1;
            } else {
                EXPECT_EQ(Stored(s, keys[i], tech.id), c.stored[i]) << "result " << i + 1;
            }
        }
        EXPECT_EQ(verdict, c.stored.empty() ? kUntouched : c.stored[0]);
    }
}

TEST_P(RecordTest, ARecordThatCannotBeReachedOrOpenedIsBadData) {
    ITarvInterface* t = Make(GetParam().id);
    ISample* none = NewSample(19);  // no record
    int32_t verdict = kUntouched;
    EXPECT_EQ(Analyze(t, none, &verdict), TARV_E_BADDATA);
    ISample* s = NewSample(19);
    VEBSTAND_SetRecordField(s, 6, GetParam().own, static_cast<uint32_t>(std::strlen(GetParam().own)));
    VEBSTAND_FailCall("IEventRecord::Open", 1, TARV_E_FAIL);
    const uint32_t mark = LogMark();
    EXPECT_EQ(Analyze(t, s, &verdict), TARV_E_BADDATA);
    EXPECT_EQ(Count("IEventRecord::Close", mark), 0u);
    EXPECT_EQ(verdict, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(EventTechnologies, RecordTest,
                         ::testing::Values(RecordTechnology{kEvent, "50823168"},
                                           RecordTechnology{kQuib, "50860032"}),
                         [](const ::testing::TestParamInfo<RecordTechnology>& info) {
                             return std::string(info.param.id == kEvent ? "CEventTech" : "CQUIBEvents");
                         });

// ---- type 2: the passes --------------------------------------------------------------

class EventTechTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        tech = Make(kEvent);
        ASSERT_NE(tech, nullptr);
        ResetEngine();
    }
    TarvResult Run(ISample* s, int32_t* verdict) { return Analyze(tech, s, verdict); }

    ITarvInterface* tech = nullptr;
};

TEST_F(EventTechTest, AnEventIsJudgedInThePrePassAndTheMainPass) {
    SetResults({{0x402012A, 7}, {0x402012B, 1}, {0x402012C, 2}, {0x402012D, 3}, {0x402012E, 4},
                {0x4020131, 5}});
    ISample* s = EventSample(11001);
    int32_t verdict = kUntouched;
    ASSERT_EQ(Run(s, &verdict), 0);
    EXPECT_EQ(verdict, 7);
    EXPECT_EQ(Modes(), (std::vector<std::string>{"08000000", "00020000"}));
    const int32_t expected[6] = {7, 1, 3, 4, 2, 5};
    const TarvDataKey keys[6] = {SAMPLE_KEY_RESULT1, SAMPLE_KEY_RESULT2, SAMPLE_KEY_RESULT3,
                                 SAMPLE_KEY_RESULT4, SAMPLE_KEY_RESULT5, SAMPLE_KEY_RESULT6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Stored(s, keys[i], kOwner), expected[i]) << i + 1;
    // The platform object is not left in the context once freed.
    EXPECT_EQ(ItemPointer(VEBSTAND_SampleContext(s), 0x30201D9), nullptr);
    EXPECT_EQ(Count("VEBPAL_InitializeObject"), 1u);
    EXPECT_EQ(Count("VEBPAL_FreeObject"), 1u);

    // A second analysis answers from what the first stored.
    const uint32_t mark = LogMark();
    verdict = kUntouched;
    EXPECT_EQ(Run(s, &verdict), 0);
    EXPECT_EQ(verdict, 7);
    EXPECT_EQ(Count("CAnalysisConfig", mark), 0u);
}

TEST_F(EventTechTest, FiveStoredResultsAreNotEnoughToAnswerFromThem) {
    ISample* s = EventSample(11001);
    const TarvDataKey keys[5] = {SAMPLE_KEY_RESULT1, SAMPLE_KEY_RESULT2, SAMPLE_KEY_RESULT3,
                                 SAMPLE_KEY_RESULT4, SAMPLE_KEY_RESULT5};
    for (const TarvDataKey& k : keys) Put(s, k, 1, &kOwner);
    SetResults({{0x402012A, 3}});
    int32_t verdict = kUntouched;
    EXPECT_EQ(Run(s, &verdict), 0);
    EXPECT_EQ(verdict, 3);
    EXPECT_EQ(Count("CAnalysisConfig_Create"), 2u);
}

TEST_F(EventTechTest, ThePrePassRunsUnlessTheInputModeIs30WithoutResult34) {
    for (int32_t mode : {-1, 29, 30}) {
        for (int32_t second : {-1, 33, 34}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " result " + std::to_string(second));
            ISample* s = EventSample(11001);
            if (mode >= 0) Put(s, SAMPLE_KEY_INPUT_MODE, mode);
            if (second >= 0) Put(s, SAMPLE_KEY_RESULT2, second, &kPrePassOwner);
            const uint32_t mark = LogMark();
            int32_t verdict = 0;
            EXPECT_EQ(Run(s, &verdict), 0);
            const bool prePass = mode != 30 || second == 34;
            const std::vector<std::string> expected =
                prePass ? std::vector<std::string>{"08000000", "00020000"}
                        : std::vector<std::string>{"00020000"};
            EXPECT_EQ(Modes(mark), expected);
        }
    }
}

TEST_F(EventTechTest, ThePrePassFlagReachesTheMainPass) {
    for (int32_t sixth : {42, 41}) {
        SCOPED_TRACE(sixth);
        SetResults({{0x402012A, 20}, {0x4020131, sixth}});
        ISample* s = EventSample(11001);
        int32_t flag = -1;
        onAnalysis = [&](TarvAnalysisContext* c, uint32_t mode) {
            if (mode == 512) flag = ItemInt(c, 0x40101A2);
        };
        const uint32_t mark = LogMark();
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(flag, sixth == 42 ? 1 : 0);
        // The pre-pass's configuration left the sample before the main pass
        // made its own; the main pass's left it at the end (no result 5 of 2).
        const std::vector<std::string> log = EngineLog(mark);
        std::vector<std::string> order;
        for (const std::string& line : log) {
            if (line == "CAnalysisConfig_Create" ||
                line.rfind("ISampleStore::RemoveValue 0x3078000 ANALYSIS", 0) == 0) {
                order.push_back(line.substr(0, 24));
            }
        }
        EXPECT_EQ(order, (std::vector<std::string>{"CAnalysisConfig_Create", "ISampleStore::RemoveValu",
                                                   "CAnalysisConfig_Create", "ISampleStore::RemoveValu"}));
    }
}

TEST_F(EventTechTest, WhatThePrePassMayAnswer) {
    struct Case {
        const char* name;
        const char* failing;
        int32_t code;
        TarvResult answer;
        std::vector<std::string> modes;
        int32_t verdict;  // written past the event check: 0 when no pass gave one
        int32_t flag;     // what the main pass found, -1: no main pass
    };
    const Case cases[] = {
        {"Create answers 0x80000008", "CAnalysisConfig_Create", TarvCode(0x80000008u), 0,
         {"00020000"}, 20, 0},
        {"Create answers another failure", "CAnalysisConfig_Create", TARV_E_INVALIDARG,
         TARV_E_INVALIDARG, {}, 0, -1},
        {"the analysis answers 0x80000008", "CAnalysisConfig::Analize", TarvCode(0x80000008u), 0,
         {"08000000", "00020000"}, 20, 0},
        {"the analysis answers another failure", "CAnalysisConfig::Analize",
         TARV_E_BUFFERTOOSMALL, TARV_E_BUFFERTOOSMALL, {"08000000"}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetResults({{0x402012A, 20}, {0x4020131, 42}});
        ISample* s = EventSample(11001);
        VEBSTAND_FailCall(c.failing, 1, c.code);
        int32_t flag = -1;
        onAnalysis = [&](TarvAnalysisContext* ctx, uint32_t mode) {
            if (mode == 512) flag = ItemInt(ctx, 0x40101A2);
        };
        const uint32_t mark = LogMark();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), c.answer);
        EXPECT_EQ(Modes(mark), c.modes);
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(flag, c.flag);
    }
}

TEST_F(EventTechTest, Verdict100WithResultFive9Or10Is20) {
    struct Case {
        int32_t verdict;
        int32_t fifth;
        int32_t judged;
    };
    for (const Case& c : {Case{100, 9, 20}, Case{100, 10, 20}, Case{100, 11, 100}, Case{99, 9, 99}}) {
        SCOPED_TRACE(std::to_string(c.verdict) + "/" + std::to_string(c.fifth));
        SetResults({{0x402012A, c.verdict}, {0x402012C, c.fifth}});
        ISample* s = EventSample(11001);
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        EXPECT_EQ(verdict, c.judged);
        EXPECT_EQ(Stored(s, SAMPLE_KEY_RESULT1, kOwner), c.judged);
        EXPECT_EQ(Stored(s, SAMPLE_KEY_RESULT5, kOwner), c.fifth);
    }
}

TEST_F(EventTechTest, TheEventMustBeThereBeforeAnythingIsRun) {
    struct Case {
        const char* name;
        int32_t subKind;  // 0: none
        bool store;
        bool value1;
        bool object1;
        bool context;
        bool runs;
    };
    const Case cases[] = {
        {"no store", 11001, false, true, true, true, false},
        {"no sub-kind", 0, true, true, true, true, false},
        {"no first value", 11001, true, false, true, true, false},
        {"no first object", 11001, true, true, false, true, false},
        {"no analysis context", 11001, true, true, true, false, false},
        {"11005 needs neither", 11005, true, false, false, true, true},
        {"11006 needs neither", 11006, true, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = NewSample(2, c.store);
        if (c.subKind != 0) Put(s, SAMPLE_KEY_SUBKIND, c.subKind);
        if (c.value1) Put(s, SAMPLE_KEY_EVENT_VALUE1, 1);
        if (c.object1) PutObject(s, SAMPLE_KEY_EVENT_OBJECT1, {9});
        Put(s, SAMPLE_KEY_EVENT_VALUE3, 3);
        VEBSTAND_EventContext(s);
        if (!c.context) VEBSTAND_DropContextKey(s);
        const uint32_t mark = LogMark();
        int32_t verdict = kUntouched;
        const TarvResult r = Run(s, &verdict);
        EXPECT_EQ(Count("CAnalysisConfig_Create", mark) != 0, c.runs);
        if (!c.runs) {
            EXPECT_EQ(r, TARV_E_FAIL);
            EXPECT_EQ(verdict, kUntouched);
        }
    }
}

TEST_F(EventTechTest, InputsGoToTheContextWhenThereAreAny) {
    ISample* s = EventSample(11001);
    Put(s, SAMPLE_KEY_INPUT1, 11);
    Put(s, SAMPLE_KEY_INPUT3, 33);
    int32_t verdict = 0;
    EXPECT_EQ(Run(s, &verdict), 0);
    TarvAnalysisContext* c = VEBSTAND_SampleContext(s);
    EXPECT_EQ(ItemInt(c, 0x401001E), 11);
    EXPECT_FALSE(Item(c, 0x4010205));
    EXPECT_EQ(ItemInt(c, 0x4010206), 33);
}

TEST_F(EventTechTest, SpecialSubKindsWithoutVerdictAndAnEmptyRecordAreNotAnalysed) {
    for (int32_t subKind : {11005, 11006, 11001}) {
        for (int32_t first : {0, 5}) {
            for (int32_t at32 : {0, 1}) {
                for (int record = 0; record < 3; ++record) {  // set, absent, null
                    SCOPED_TRACE(std::to_string(subKind) + " R1=" + std::to_string(first) +
                                 " [32]=" + std::to_string(at32) + " record " + std::to_string(record));
                    SetResults({{0x402012A, first}});
                    ISample* s = EventSample(subKind);
                    int32_t words[9] = {};
                    words[8] = at32;
                    if (record == 0) SetPointer(VEBSTAND_SampleContext(s), 0x30300C7, words);
                    if (record == 2) SetPointer(VEBSTAND_SampleContext(s), 0x30300C7, nullptr);
                    int32_t verdict = kUntouched;
                    const bool special = subKind != 11001 && first == 0 && at32 == 0 && record == 0;
                    EXPECT_EQ(Run(s, &verdict), special ? SAMPLE_NOT_ANALYZED : 0);
                    EXPECT_EQ(verdict, first);
                }
            }
        }
    }
}

TEST_F(EventTechTest, FailuresOfTheMainPassAreNotAnsweredAsAVerdict) {
    struct Case {
        const char* name;
        const char* failing;
        uint32_t at;
        int32_t code;
        TarvResult answer;
    };
    const Case cases[] = {
        {"the main configuration cannot be made", "CAnalysisConfig_Create", 2, TARV_E_NOOBJECT,
         TARV_E_NOOBJECT},
        {"the pre-pass flag is refused", "SetContextValue", 1, TARV_E_BADDATA, TARV_E_BADDATA},
        {"no platform object", "VEBPAL_InitializeObject", 1, TARV_E_NOTAVAILABLE,
         TARV_E_NOTAVAILABLE},
        {"the main analysis fails", "CAnalysisConfig::Analize", 2, TARV_E_WRONGTYPE,
         TARV_E_WRONGTYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetResults({{0x402012A, 20}});
        ISample* s = EventSample(11001);
        VEBSTAND_FailCall(c.failing, c.at, c.code);
        [[maybe_unused]] const size_t traces = TraceCount();
        int32_t verdict = kUntouched;
        EXPECT_EQ(Run(s, &verdict), c.answer);
        EXPECT_EQ(verdict, 0) << "written, but as no verdict";
#ifndef _WIN32
        ASSERT_FALSE(TracesSince(traces).empty());
        EXPECT_EQ(LastTrace().flags, 0x02u);
#endif
    }
}

// ---- slot 9 and the items ------------------------------------------------------------

TEST_F(EventTechTest, SetItemAtSlotNinePassesTheTwoSettings) {
    struct Case {
        uint32_t item;
        uint32_t value;
        TarvResult answer;
        const char* line;  // the coordinator call, or null
    };
    const Case cases[] = {
        {0x3078002, 10000000, 0, "SetValue 0x1020032 8096980000000000 8"},
        {0x3078001, 2, 0, "SetValue 0x1020033 02000000 4"},
        {0x3078003, 1, TARV_E_UNKNOWNITEM, nullptr},
        {0x3077001, 1, TARV_E_UNKNOWNITEM, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.item));
        const uint32_t mark = LogMark();
        EXPECT_EQ(SetItemSlot(tech, c.item, c.value), c.answer);
        const std::vector<std::string> sets = EngineCalls("SetValue", mark);
        EXPECT_EQ(sets, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
    // The coordinator's answer is mapped.
    VEBSTAND_FailCall("SetValue", 1, 0x1234);
    VEBSTAND_MapError(0x1234, TARV_E_REJECTED);
    EXPECT_EQ(SetItemSlot(tech, 0x3078001, 1), TARV_E_REJECTED);
}

TEST_F(EventTechTest, TheItemLoaderReadsWhatChangedAndStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        std::vector<uint32_t> changed;  // items IsReloadNeeded answers true for
        bool numbers;                   // 0x3078001 and 0x3078002 set
        const char* failing;
        TarvResult answer;
        std::vector<std::string> reads;
    };
    const std::vector<Case> cases = {
        {"one version string changed", {0x3078004}, true, nullptr, 0,
         {"GetSTRINGConfigValue 3 0x3078004"}},
        {"all of them", {0x3078001, 0x3078002, 0x3078003, 0x3078004, 0x3078005, 0x3078006}, true,
         nullptr, 0,
         {"GetDWORDConfigValue 3 0x3078001 0", "GetDWORDConfigValue 3 0x3078002 0",
          "GetSTRINGConfigValue 3 0x3078003", "GetSTRINGConfigValue 3 0x3078004",
          "GetSTRINGConfigValue 3 0x3078005", "GetSTRINGConfigValue 3 0x3078006"}},
        {"a number that cannot be read", {0x3078001, 0x3078004}, false, nullptr, TARV_E_NOTSET,
         {"GetDWORDConfigValue 3 0x3078001 0"}},
        {"the coordinator refuses a setting", {0x3078001, 0x3078004}, true, "SetValue",
         TARV_E_BADDATA, {"GetDWORDConfigValue 3 0x3078001 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ITarvInterface* t = Make(kEvent);
        ResetEngine();
        for (uint32_t item = 0x3078001; item <= 0x3078006; ++item) {
            bool needed = false;
            for (uint32_t changed : c.changed) needed |= changed == item;
            VEBSTAND_SetReloadNeeded(item, needed);
        }
        if (c.numbers) {
            VEBSTAND_SetUInt32(3, 0x3078001, 2);
            VEBSTAND_SetUInt32(3, 0x3078002, 10000000);
        }
        for (uint32_t item = 0x3078003; item <= 0x3078006; ++item) VEBSTAND_SetString(3, item, u"1.0");
        if (c.failing) VEBSTAND_FailCall(c.failing, 1, TARV_E_BADDATA);
        EXPECT_EQ(Initialize(t, 3), c.answer);
        std::vector<std::string> reads;
        for (const std::string& line : EngineLog()) {
            if (line.rfind("GetDWORD", 0) == 0 || line.rfind("GetSTRING", 0) == 0) reads.push_back(line);
        }
        EXPECT_EQ(reads, c.reads);
        Drop(t);
    }
}

// ---- activation, the configuration writer and the version strings -----------------------

TEST_F(EventTechTest, OnlyTheObjectThatActivatesTheClassFirstGetsAWriter) {
    ITarvInterface* a = tech;
    ITarvInterface* b = Make(kEvent);
    ResetEngine();
    EXPECT_EQ(Activate(a), 0);
    EXPECT_EQ(Count("GetService 0x3073000"), 1u);
    EXPECT_EQ(Count("IConfigService::QueryInterface IConfigTransport"), 1u);
    EXPECT_EQ(Activate(b), 0);
    EXPECT_EQ(Count("GetService 0x3073000"), 1u) << "b activated while a was active";
    // Back to no active object, then b first.
    Deactivate(a);
    Deactivate(b);
    EXPECT_EQ(Activate(b), 0);
    EXPECT_EQ(Count("GetService 0x3073000"), 2u);

    // Both hold a writer now: a version text the engine returns is written by each.
    for (ITarvInterface* t : {a, b}) {
        ISample* s = EventSample(11001);
        const std::u16string text = u"4.5.6.7";
        VEBSTAND_SetItem(VEBSTAND_SampleContext(s), 0x30F019D, text.c_str(), 16);
        const uint32_t mark = LogMark();
        int32_t verdict = 0;
        EXPECT_EQ(Analyze(t, s, &verdict), 0);
        EXPECT_EQ(EngineCalls("IConfigTransport::Write", mark),
                  (std::vector<std::string>{
                      "IConfigTransport::Write 0 -2 0x3078003 type=\"class CSimpleSerializable<class "
                      "std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class "
                      "std::allocator<wchar_t> > > *\" bytes=0800000034002E0035002E0036002E0037000000"}));
    }
}

TEST_F(EventTechTest, AVersionTextIsWrittenBackOnlyWhenItDiffersBeyondLetterCase) {
    VEBSTAND_SetUInt32(3, 0x3078001, 2);
    VEBSTAND_SetUInt32(3, 0x3078002, 10000000);
    VEBSTAND_SetString(3, 0x3078003, u"1.2.3.a");
    for (uint32_t item : {0x3078004u, 0x3078005u, 0x3078006u}) VEBSTAND_SetString(3, item, u"0.0.0.0");
    ASSERT_EQ(Initialize(tech, 3), 0);
    ASSERT_EQ(Activate(tech), 0);
    struct Case {
        const char* name;
        std::u16string text;
        uint32_t bytes;  // the size the engine answers
        bool written;
    };
    const std::u16string long260(260, u'9');
    const std::vector<Case> cases = {
        {"the same text with its NUL", u"1.2.3.a", 16, false},
        {"the same text without its NUL", u"1.2.3.a", 14, false},
        {"only letter case differs", u"1.2.3.A", 16, false},
        {"a digit differs", u"1.2.4.A", 16, true},
        {"the new text again", u"1.2.4.a", 16, false},
        {"520 bytes without a NUL", long260, 520, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = EventSample(11001);
        VEBSTAND_SetItem(VEBSTAND_SampleContext(s), 0x30F019D, c.text.c_str(), c.bytes);
        const uint32_t mark = LogMark();
        int32_t verdict = 0;
        EXPECT_EQ(Run(s, &verdict), 0);
        const std::vector<std::string> writes = EngineCalls("IConfigTransport::Write", mark);
        EXPECT_EQ(writes.size(), c.written ? 1u : 0u);
    }
}

// ---- the event-source registry --------------------------------------------------------

TEST_F(EventTechTest, TheFirstMemberResetsTheEventsAndTheLastOneOnce) {
    // The fixture's technology is the first member already.
    const auto sends = [](uint32_t from) { return Count("IEventSourceChannel::Send", from); };
    uint32_t mark = LogMark();
    ITarvInterface* subscribed = Make(kSubscribed);
    ITarvInterface* second = Make(kEvent);
    EXPECT_EQ(sends(mark), 0u);
    Drop(tech);
    tech = nullptr;
    Drop(subscribed);
    EXPECT_EQ(sends(mark), 0u) << "a member is still there";
    Drop(second);
    EXPECT_EQ(sends(mark), 32u);
    EXPECT_EQ(EngineCalls("IEventSourceChannel::Control", mark),
              (std::vector<std::string>{"IEventSourceChannel::Control 0 0 0x200B004 44 0"}));

    // Once more from no member: the whole reset and the switch on.
    mark = LogMark();
    ITarvInterface* again = Make(kEvent);
    EXPECT_EQ(sends(mark), 32u);
    EXPECT_EQ(EngineCalls("IEventSourceChannel::Control", mark),
              (std::vector<std::string>{"IEventSourceChannel::Control 0 0 0x200B004 44 0",
                                        "IEventSourceChannel::Control 0 0 0x200B004 44 1"}));
    Drop(again);
}

TEST_F(EventTechTest, ASubscribedTechnologyThatNeverJoinedLeavesNothing) {
    VEBSTAND_FailCall("VEBPAL_Initialize", 1, TARV_E_FAIL);
    ITarvInterface* lone = Make(kSubscribed);
    ASSERT_NE(lone, nullptr) << "made all the same";
    const uint32_t mark = LogMark();
    Drop(lone);
    EXPECT_EQ(Count("IEventSourceChannel", mark), 0u) << "the events of a live member stay on";
    EXPECT_EQ(Count("VEBPAL_Finalize", mark), 0u);
}

TEST_F(EventTechTest, TheMainPassForwardsTheContextsRequests) {
    ISample* s = EventSample(11001);
    const uint8_t data[3] = {4, 5, 6};
    const std::vector<uint8_t> entry = standin::RequestEntry(1, data, 3, u"REGISTRY");
    VEBSTAND_AddListEntry(VEBSTAND_SampleContext(s), 0x40101C1, entry.data(),
                          static_cast<uint32_t>(entry.size()));
    const uint32_t mark = LogMark();
    int32_t verdict = 0;
    EXPECT_EQ(Run(s, &verdict), 0);
    // Once, by the main pass's callback; the pre-pass forwards nothing.
    const std::vector<std::string> sent = EngineCalls("IEventSourceChannel::Send", mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("bytes=21000000"  // 33 bytes: 9 units, 1, 6, 3 and the data
                           "520045004700490053005400520059000000010000000600000003000000040506"),
              std::string::npos)
        << sent[0];
}

// ---- analyses on the engine's threads ------------------------------------------------------

TEST_F(EventTechTest, AnalysesOnFourThreadsWhileActivationAndConfigurationChange) {
    constexpr int kAnalysers = 4;
    constexpr int kSamplesEach = 12;
    constexpr int kToggles = 12;
    constexpr int kChanges = 12;
    SetResults({{0x402012A, 7}});
    VEBSTAND_SetBool(0, 0x3017002, true);
    VEBSTAND_SetUInt32(0, 0x4009025, 25);
    VEBSTAND_SetUInt32(0, 0x400905B, 91);
    VEBSTAND_SetUInt32(0, 0x3078001, 2);
    VEBSTAND_SetUInt32(0, 0x3078002, 10000000);
    for (uint32_t item : {0x3078003u, 0x3078004u, 0x3078005u, 0x3078006u}) VEBSTAND_SetString(0, item, u"0.0.0.0");
    ASSERT_EQ(Initialize(tech, 0), 0);
    ASSERT_EQ(Activate(tech), 0);
    // Every sample brings a version text of its own: each analysis writes it
    // back through whatever writer the object holds at that moment, while the
    // toggling thread has the writer replaced.
    std::vector<std::vector<ISample*>> samples(kAnalysers);
    std::vector<std::u16string> texts;
    for (int t = 0; t < kAnalysers; ++t) {
        for (int i = 0; i < kSamplesEach; ++i) {
            texts.push_back(u"1.0." + std::u16string(1, char16_t(u'a' + t)) + u"." +
                            std::u16string(1, char16_t(u'a' + i)));
            ISample* s = EventSample(11001);
            VEBSTAND_SetItem(VEBSTAND_SampleContext(s), 0x30F019D, texts.back().c_str(),
                             static_cast<uint32_t>(texts.back().size() * 2));
            samples[t].push_back(s);
        }
    }
    const uint32_t mark = LogMark();
    std::vector<std::vector<std::pair<TarvResult, int32_t>>> answers(
        kAnalysers, std::vector<std::pair<TarvResult, int32_t>>(kSamplesEach, {-1, kUntouched}));
    uint32_t reported = 0;
    {
        std::vector<std::thread> threads;
        // Joined before anything is asserted, whatever happens.
        struct JoinAll {
            std::vector<std::thread>& threads;
            ~JoinAll() {
                for (std::thread& t : threads) t.join();
            }
        } joinAll{threads};
        for (int t = 0; t < kAnalysers; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kSamplesEach; ++i) {
                    int32_t verdict = kUntouched;
                    const TarvResult r = Run(samples[t][i], &verdict);
                    answers[t][i] = {r, verdict};
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < kToggles; ++i) {
                Deactivate(tech);
                Activate(tech);
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kChanges; ++i) {
                for (uint32_t item : {0x3017002u, 0x4009025u, 0x400905Bu}) reported += VEBSTAND_ChangeItem(0, item);
            }
        });
    }
    for (int t = 0; t < kAnalysers; ++t) {
        for (int i = 0; i < kSamplesEach; ++i) {
            EXPECT_EQ(answers[t][i], (std::pair<TarvResult, int32_t>{0, 7})) << "thread " << t << " sample " << i;
        }
    }
    EXPECT_EQ(reported, 3u * kChanges) << "each change reaches the one technology";
    // One writer more for every activation that took the class's count back to 1.
    EXPECT_EQ(Count("GetService 0x3073000", mark), static_cast<uint32_t>(kToggles));
    const std::vector<std::string> writes = EngineCalls("IConfigTransport::Write", mark);
    EXPECT_EQ(writes.size(), static_cast<size_t>(kAnalysers * kSamplesEach)) << "every new text written back";
    for (const std::u16string& text : texts) {
        std::string hex;
        for (char16_t c : text) {
            char unit[8];
            std::snprintf(unit, sizeof unit, "%02X00", static_cast<unsigned>(c));
            hex += unit;
        }
        size_t found = 0;
        for (const std::string& w : writes) found += w.find(hex + "0000") != std::string::npos;
        EXPECT_EQ(found, 1u) << std::string(text.begin(), text.end());
    }
    EXPECT_EQ(Count("SetValue 0x1020021", mark), static_cast<uint32_t>(kChanges));
}

// ---- every failure on its k-th use ------------------------------------------------------

TEST_F(EventTechTest, EveryFailingEngineCallAndAllocationOfAnAnalysisStaysBalanced) {
    const auto prepare = []() {
        ISample* s = VEBSTAND_NewSample(2, true);
        Put(s, SAMPLE_KEY_SUBKIND, 11005);
        Put(s, SAMPLE_KEY_EVENT_VALUE3, -3);
        Put(s, SAMPLE_KEY_EVENT_VALUE7, 7);
        Put(s, SAMPLE_KEY_ORIGIN, static_cast<int32_t>(kPrePassOwner));
        Put(s, SAMPLE_KEY_RESULT2, 34, &kPrePassOwner);
        PutObject(s, SAMPLE_KEY_EVENT_OBJECT3, {7, 7});
        static const char text[] = "text";
        SetPointer(VEBSTAND_EventContext(s), 0x2010042, text);
        TarvAnalysisContext* c = VEBSTAND_SampleContext(s);
        const std::vector<uint8_t> entry = standin::RequestEntry(2, nullptr, 0, u"DENY_PATHS");
        VEBSTAND_AddListEntry(c, 0x40101C1, entry.data(), static_cast<uint32_t>(entry.size()));
        static const char16_t objects[] = u"a\0bc\0";
        SetPointer(c, 0x40101BD, objects);
        SetItem(c, 0x40101A7, 1);
        const std::u16string version = u"9.9";
        VEBSTAND_SetItem(c, 0x30F019D, version.c_str(), 8);
        return s;
    };
    ASSERT_EQ(Activate(tech), 0);
    const Outcomes outcomes = {
        // Before the event check: nothing judged, the verdict untouched.
        {"ISample::GetType #1", {SAMPLE_NOT_ANALYZED, kUntouched}},
        {"idata_getPtrData #1", {TARV_E_FAIL, kUntouched}},     // the analysis context
        {"ISample::GetStore #1", {TARV_E_FAIL, kUntouched}},
        {"ISampleStore::GetValue #1", {TARV_E_FAIL, kUntouched}},  // the sub-kind
        // The pre-pass and the main pass that cannot be run: their failure.
        {"CAnalysisConfig_Create #1", {TARV_E_FAIL, 0}},
        {"CAnalysisConfig::Analize #1", {TARV_E_FAIL, 0}},
        {"CAnalysisConfig_Create #2", {TARV_E_FAIL, 0}},
        {"SetContextValue #2", {TARV_E_FAIL, 0}},  // the pre-pass flag
        {"VEBPAL_InitializeObject #1", {TARV_E_FAIL, 0}},
        {"CAnalysisConfig::Analize #2", {TARV_E_FAIL, 0}},
        {"mapZUTErrorToTarvError #4", {TARV_E_FAIL, 20}},  // the analysis's own answer
        // A sample the preparation cannot take (a source missing): no error,
        // no verdict from an analysis that did not run.
        {"idata_getPtrData #3", {0, 0}},
        {"idata_getPtrData #4", {0, 0}},
        {"ISample::GetStore #4", {0, 0}},
        {"ISampleStore::GetValue #3", {0, 0}},
        {"ISampleStore::GetValue #4", {0, 0}},
        {"ISampleStore::GetValue #6", {0, 0}},
        // The preparation refused by the engine, or without memory: a failure.
        {"SetContextValue #3", {TARV_E_FAIL, 0}},
        {"SetContextValue #4", {TARV_E_FAIL, 0}},
        {"SetContextValue #6", {TARV_E_FAIL, 0}},
        {RecordAllocation(), {TARV_E_FAIL, 0}},
        // The results out of reach of the main pass's callback: verdict 0.
        {"idata_storeTarvData #2", {0, 0}},
        {"idata_getPtrData #5", {0, 0}},
        {"CAnalysisConfig::GetItem #4", {0, 0}},
        {"CAnalysisConfig_Attach #2", {0, 0}},
        {"CAnalysisConfig::GetItem #5", {0, 0}},  // the verdict's item
    };
    EveryStepFailingInTurn(tech, prepare, {{0x402012A, 20}, {0x4020131, 42}, {0x402012C, 2}}, 20,
                           outcomes, 60, 5);
}

}  // namespace
}  // namespace vebmdt_test
