// The subscribed events technology through the real plug-in: the encoded
// records of a sample decoded and run one by one, sound and hostile records
// as the engine hands them over, what comes back after every run.
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "event_fixture.h"

namespace vebmdt_test {
namespace {

using standin::EngineCalls;
using standin::EngineLog;
using standin::EventRecordBuilder;

constexpr uint32_t kOwner = kSubscribed;

// What one run of the engine saw at 0x30800F9.
struct SeenRun {
    uint32_t kind = 0;
    uint64_t value1 = 0;
    std::map<uint32_t, std::u16string> texts;  // by field offset
    std::map<uint32_t, uint32_t> numbers;      // by field offset
};

class SubscribedTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        tech = Make(kSubscribed);
        ASSERT_NE(tech, nullptr);
        ResetEngine();
        SetResults({{0x402012A, 0}});
        onAnalysis = [this](TarvAnalysisContext* c, uint32_t mode) {
            auto* r = static_cast<TarvEventRecord*>(ItemPointer(c, 0x30800F9));
            SeenRun run;
            if (mode == 512 && r != nullptr) {
                run.kind = r->kind;
                run.value1 = r->value1;
                for (uint32_t offset = 32; offset < 72; offset += 4) {
                    if (textFields.count(offset) != 0) {
                        if (r->Text(offset) != nullptr) run.texts[offset] = r->Text(offset);
                    } else if (r->U32(offset) != 0) {
                        run.numbers[offset] = r->U32(offset);
                    }
                }
            }
            runs.push_back(run);
            if (verdictAt != 0 && runs.size() == verdictAt) VEBSTAND_SetLiveResult(0x402012A, 20);
        };
    }
    ISample* EventsSample(const std::vector<std::vector<uint8_t>>& records) {
        ISample* s = NewSample(2);
        PutEvents(s, records);
        return s;
    }
    TarvResult RunOn(ISample* s, int32_t* verdict) { return Analyze(tech, s, verdict); }

    ITarvInterface* tech = nullptr;
    std::vector<SeenRun> runs;
    std::set<uint32_t> textFields = {32, 36, 40};
    size_t verdictAt = 0;  // the run that finds verdict 20, 0: none
};

std::vector<uint8_t> Path(uint64_t value, const std::u16string& path) {
    return EventRecordBuilder(0x10003, 0, value).Text(0xF0000003, path).bytes;
}

TEST_F(SubscribedTest, RecordsRunInOrderUntilOneGivesAVerdict) {
    verdictAt = 2;
    ISample* s = EventsSample({Path(1, u"a"), Path(2, u"b"), Path(3, u"c")});
    const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
    int32_t verdict = kUntouched;
    EXPECT_EQ(RunOn(s, &verdict), 0);
    EXPECT_EQ(verdict, 20);
    ASSERT_EQ(runs.size(), 2u) << "the third record is not run";
    EXPECT_EQ(runs[0].value1, 1u);
    EXPECT_EQ(runs[0].texts[32], u"a");
    EXPECT_EQ(runs[1].value1, 2u);
    EXPECT_EQ(Stored(s, SAMPLE_KEY_RESULT1, kOwner), 20);
    EXPECT_EQ(Count("SetContextValue 0x30800F9 " + std::to_string(sizeof(void*)) + " none 0"), 3u)
        << "two runs, then cleared";
    // No record stays behind: neither in the plug-in's heap nor in the context.
    EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks);
    EXPECT_EQ(ItemPointer(VEBSTAND_SampleContext(s), 0x30800F9), nullptr);
    EXPECT_EQ(ItemPointer(VEBSTAND_SampleContext(s), 0x30201D9), nullptr);
}

TEST_F(SubscribedTest, WithoutAVerdictEveryRecordRunsOnce) {
    ISample* s = EventsSample({Path(1, u"a"), Path(2, u"b"), Path(3, u"c")});
    int32_t verdict = kUntouched;
    EXPECT_EQ(RunOn(s, &verdict), 0);
    EXPECT_EQ(verdict, 0);
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i].value1, i + 1);
    EXPECT_EQ(Count("IEventSourceChannel::Send"), 0u);
}

TEST_F(SubscribedTest, WithoutADecodedRecordNothingIsJudged) {
    const std::vector<uint8_t> sound = Path(1, u"a");
    // The allocation (counted from the start of an analysis) of the sound
    // record's encoded bytes: a block of exactly its size.
    const uint32_t bytesAllocation = [&] {
        ISample* s = EventsSample({sound});
        const size_t logged = std::strlen(ZUTALLOC_Test_Calls());
        int32_t verdict = 0;
        EXPECT_EQ(RunOn(s, &verdict), 0);
        std::istringstream calls(ZUTALLOC_Test_Calls() + logged);
        uint32_t k = 0;
        for (std::string line; std::getline(calls, line);) {
            if (line.rfind("Qfree", 0) == 0) continue;
            ++k;
            if (line == "Qmalloc " + std::to_string(sound.size()) + " 0") return k;
        }
        return 0u;
    }();
    ASSERT_NE(bytesAllocation, 0u);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> records;
        int32_t unreadable;     // the record whose data cannot be read, or -1
        uint32_t noMemory;      // the allocation that fails, or 0
        TarvResult answer;
    };
    const Case cases[] = {
        {"every record refused", {EventRecordBuilder(0x10013, 0).bytes, {1, 2, 3}, EventRecordBuilder(0x10002, 10001).bytes},
         -1, 0, SAMPLE_NOT_ANALYZED},
        {"an empty list", {}, -1, 0, SAMPLE_NOT_ANALYZED},
        {"no record readable", {sound}, 0, 0, SAMPLE_NOT_ANALYZED},
        {"memory refused for the one record", {sound}, -1, bytesAllocation, TARV_E_OUTOFMEMORY},
        {"memory refused for one, the other refused", {sound, EventRecordBuilder(0x10013, 0).bytes}, -1,
         bytesAllocation, SAMPLE_NOT_ANALYZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = NewSample(2);
        ITarvInterface* list = VEBSTAND_NewObjectList();
        for (size_t i = 0; i < c.records.size(); ++i) {
            const std::vector<uint8_t>& r = c.records[i];
            ITarvInterface* e = VEBSTAND_NewEventData(r.data(), static_cast<uint32_t>(r.size()));
            if (static_cast<int32_t>(i) == c.unreadable) VEBSTAND_ShapeEventData(e, static_cast<uint32_t>(r.size()), TARV_E_FAIL);
            VEBSTAND_ListAppend(list, e);
            e->Release();
        }
        VEBSTAND_PutObject(s, SAMPLE_KEY_ENCODED_EVENTS, nullptr, list);
        list->Release();
        runs.clear();
        const uint32_t mark = LogMark();
        ZUTALLOC_Test_FailAllocation(c.noMemory);
        int32_t verdict = kUntouched;
        EXPECT_EQ(RunOn(s, &verdict), c.answer);
        ZUTALLOC_Test_FailAllocation(0);
        EXPECT_EQ(verdict, kUntouched) << "written";
        EXPECT_TRUE(runs.empty());
        EXPECT_FALSE(HasStored(s, SAMPLE_KEY_RESULT1, &kOwner));
        EXPECT_EQ(Count("ISampleStore::RemoveValue 0x307F000 ANALYSIS", mark), 1u) << "keep or remove";
    }
}

TEST_F(SubscribedTest, OnlyEnabledTypeTwoSamplesWithEventsAreTaken) {
    struct Case {
        const char* name;
        int32_t type;
        bool store;
        bool events;
        bool enabled;
        TarvResult answer;
    };
    const Case cases[] = {
        {"type 19", 19, true, true, true, SAMPLE_NOT_ANALYZED},
        {"type 5", 5, true, true, true, SAMPLE_NOT_ANALYZED},
        {"no store", 2, false, false, true, TARV_E_FAIL},
        {"no events", 2, true, false, true, TARV_E_FAIL},
        {"switched off", 2, true, true, false, SAMPLE_NOT_ANALYZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VEBSTAND_SetBool(0, 0x307F001, c.enabled);
        ASSERT_EQ(Initialize(tech, 0), 0);
        ISample* s = NewSample(c.type, c.store);
        if (c.events) PutEvents(s, {Path(1, u"a")});
        const uint32_t mark = LogMark();
        int32_t verdict = kUntouched;
        EXPECT_EQ(RunOn(s, &verdict), c.answer);
        EXPECT_EQ(verdict, kUntouched);
        EXPECT_EQ(Count("CAnalysisConfig_Create", mark), 0u);
        if (!c.enabled) {
            EXPECT_TRUE(EngineLog(mark).empty()) << "no sample access";
        }
    }
}

TEST_F(SubscribedTest, AfterEveryRunTheContextComesBack) {
    struct Case {
        const char* name;
        std::function<void(TarvAnalysisContext*)> set;
        std::function<void(ISample*)> check;
    };
    static const char16_t text[] = u"t";
    const std::vector<Case> cases = {
        {"no flag item: the flag all the same", [](TarvAnalysisContext*) {},
         [](ISample* s) { EXPECT_EQ(Stored(s, SAMPLE_KEY_FLAG, kOwner), 1); }},
        {"the flag 0", [](TarvAnalysisContext* c) { SetItem(c, 0x40101A7, 0); },
         [](ISample* s) { EXPECT_FALSE(HasStored(s, SAMPLE_KEY_FLAG, &kOwner)); }},
        {"the flag 1", [](TarvAnalysisContext* c) { SetItem(c, 0x40101A7, 1); },
         [](ISample* s) { EXPECT_EQ(Stored(s, SAMPLE_KEY_FLAG, kOwner), 1); }},
        {"no value: 0 without an owner", [](TarvAnalysisContext*) {},
         [](ISample* s) {
             int32_t v = -1;
             EXPECT_TRUE(VEBSTAND_GetInt(s, SAMPLE_KEY_VALUE, nullptr, &v));
             EXPECT_EQ(v, 0);
         }},
        {"a text",
         [](TarvAnalysisContext* c) {
             SetItem(c, 0x40101A9, 1);
             SetPointer(c, 0x40101AB, text);
         },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_TEXT, &kOwner), (std::vector<uint8_t>{'t', 0, 0, 0})); }},
        {"the context block", [](TarvAnalysisContext* c) { VEBSTAND_SetItem(c, 0x1010016, "\x05", 1); },
         [](ISample* s) { EXPECT_EQ(Bytes(s, SAMPLE_KEY_BLOCK, &kOwner), (std::vector<uint8_t>{5})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = EventsSample({Path(1, u"a")});
        c.set(VEBSTAND_SampleContext(s));
        int32_t verdict = 0;
        EXPECT_EQ(RunOn(s, &verdict), 0);
        c.check(s);
    }
}

TEST_F(SubscribedTest, EveryRunForwardsTheContextsRequests) {
    ISample* s = EventsSample({Path(1, u"a"), Path(2, u"b")});
    const std::vector<uint8_t> entry = standin::RequestEntry(1, nullptr, 0, u"RENAME_FILE");
    VEBSTAND_AddListEntry(VEBSTAND_SampleContext(s), 0x40101C1, entry.data(),
                          static_cast<uint32_t>(entry.size()));
    int32_t verdict = 0;
    EXPECT_EQ(RunOn(s, &verdict), 0);
    EXPECT_EQ(Count("IEventSourceChannel::Send"), 2u);
}

TEST_F(SubscribedTest, FailuresAreNotAnsweredAsAVerdict) {
    struct Case {
        const char* name;
        const char* failing;
        uint32_t times;  // consecutive calls that fail
        TarvResult answer;
        int32_t verdict;
    };
    const Case cases[] = {
        {"no configuration", "CAnalysisConfig_Create", 1, TARV_E_NOOBJECT, kUntouched},
        {"no platform object", "VEBPAL_InitializeObject", 1, TARV_E_NOOBJECT, kUntouched},
        {"every run fails", "CAnalysisConfig::Analize", 2, TARV_E_NOOBJECT, 0},
        {"one of two runs fails", "CAnalysisConfig::Analize", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* s = EventsSample({Path(1, u"a"), Path(2, u"b")});
        for (uint32_t k = 1; k <= c.times; ++k) VEBSTAND_FailCall(c.failing, k, TARV_E_NOOBJECT);
        [[maybe_unused]] const size_t traces = TraceCount();
        int32_t verdict = kUntouched;
        EXPECT_EQ(RunOn(s, &verdict), c.answer);
        EXPECT_EQ(verdict, c.verdict);
#ifndef _WIN32
        if (c.answer < 0) {
            ASSERT_FALSE(TracesSince(traces).empty());
            EXPECT_EQ(LastTrace().flags, 0x04u);
        }
#endif
        ResetEngine();
        SetResults({{0x402012A, 0}});
    }
}

// ---- hostile records, as the engine hands them over ------------------------------------

TEST_F(SubscribedTest, HostileRecordsReachTheEngineOnlyAsWhatTheirBytesHold) {
    textFields = {32, 56, 60, 64};  // the network record's texts
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool reaches;
        std::map<uint32_t, std::u16string> texts;
        std::map<uint32_t, uint32_t> numbers;
    };
    const auto network = [] { return EventRecordBuilder(0x10012, 0, 9); };
    const std::vector<Case> cases = {
        {"sound", network().Text(0xF0000000, u"svc").U32(0xF0000028, 6).Data(0xF000002A, {10, 0, 0, 1}).bytes,
         true, {{32, u"svc"}, {56, u"10.0.0.1"}}, {{40, 6}}},
        {"shorter than its header", std::vector<uint8_t>(31, 0x12), false, {}, {}},
        {"a length past the end", network().Text(0xF0000000, u"ok").Item(64, 0xF0000028, {1, 0, 0, 0}).bytes,
         true, {{32, u"ok"}}, {}},
        {"a length that wraps", network().Text(0xF0000000, u"ok").Item(0xFFFFFFF4, 0xF0000028, {1, 0, 0, 0}).bytes,
         true, {{32, u"ok"}}, {}},
        {"a text without its terminator", network().U32(0xF0000029, 3).Text(0xF000002E, u"tcp", false).bytes,
         true, {{64, u"tcp"}}, {{44, 3}}},
        {"an odd text length", network().Item(3, 0xF0000000, {0x41, 0, 0x42}).U32(0xF0000029, 3).bytes,
         true, {{32, u"A"}}, {{44, 3}}},
        {"an address of three bytes", network().Item(3, 0xF000002B, {1, 2, 3}).bytes, true, {}, {}},
        {"an item nested in another's data",
         network().Data(0xF0000099, EventRecordBuilder(0, 0).Text(0xF0000000, u"inner").bytes)
             .U32(0xF000002C, 8).bytes,
         true, {}, {{48, 8}}},
        {"a kind not decoded", EventRecordBuilder(0x10011, 0).Text(0xF0000003, u"x").bytes, false, {}, {}},
        {"a sub-kind its kind refuses", EventRecordBuilder(0x1000E, 10003).bytes, false, {}, {}},
        {"a header cut inside an item's header", network().Text(0xF0000000, u"z").Raw({9, 0, 0}).bytes,
         true, {{32, u"z"}}, {}},
    };
    std::vector<std::vector<uint8_t>> records;
    for (const Case& c : cases) records.push_back(c.bytes);
    // A sound record cut at every byte, too.
    const std::vector<uint8_t> whole = cases[0].bytes;
    for (size_t n = 0; n < whole.size(); ++n) records.emplace_back(whole.begin(), whole.begin() + n);
    ISample* s = EventsSample(records);
    const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
    int32_t verdict = kUntouched;
    EXPECT_EQ(RunOn(s, &verdict), 0);
    EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks) << "every decoded record and text freed";

    size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.reaches) continue;
        ASSERT_LT(at, runs.size());
        const SeenRun& r = runs[at++];
        EXPECT_EQ(r.texts, c.texts);
        std::map<uint32_t, uint32_t> numbers = r.numbers;
        EXPECT_EQ(numbers, c.numbers);
    }
    // The cut copies: from 32 bytes on, each reaches with the items that fit.
    const size_t cuts = whole.size() - 32;
    ASSERT_EQ(runs.size(), at + cuts);
    for (size_t i = 0; i < cuts; ++i) {
        SCOPED_TRACE("cut at " + std::to_string(32 + i));
        EXPECT_EQ(runs[at + i].kind, 0x10012u);
        EXPECT_EQ(runs[at + i].value1, 9u);
    }
}

TEST_F(SubscribedTest, EveryFailingEngineCallAndAllocationStaysBalanced) {
    const auto prepare = []() {
        ISample* s = VEBSTAND_NewSample(2, true);
        PutEvents(s, {Path(1, u"one"), EventRecordBuilder(0x1000D, 0).Text(0xF0000000, u"i")
                                           .Text(0xF0000023, u"j").bytes});
        Put(s, SAMPLE_KEY_EVENT_VALUE7, 7);
        TarvAnalysisContext* c = VEBSTAND_SampleContext(s);
        static const char16_t objects[] = u"x\0";
        SetPointer(c, 0x40101BD, objects);
        const std::vector<uint8_t> entry = standin::RequestEntry(2, nullptr, 0, u"REGISTRY");
        VEBSTAND_AddListEntry(c, 0x40101C1, entry.data(), static_cast<uint32_t>(entry.size()));
        return s;
    };
    const Outcomes outcomes = {
        // Nothing judged, the verdict untouched.
        {"ISample::GetType #1", {SAMPLE_NOT_ANALYZED, kUntouched}},
        {"ISample::GetStore #1", {TARV_E_FAIL, kUntouched}},
        {"ISampleStore::GetValue #1", {TARV_E_FAIL, kUntouched}},  // the events
        {"idata_getPtrData #1", {TARV_E_FAIL, kUntouched}},        // the analysis context
        {"CAnalysisConfig_Create #1", {TARV_E_FAIL, kUntouched}},
        {"VEBPAL_InitializeObject #1", {TARV_E_FAIL, kUntouched}},
        // The events that cannot be had for decoding: no record to run.
        {"ISample::GetType #2", {SAMPLE_NOT_ANALYZED, kUntouched}},
        {"ISample::GetStore #2", {SAMPLE_NOT_ANALYZED, kUntouched}},
        {"ISampleStore::GetValue #5", {SAMPLE_NOT_ANALYZED, kUntouched}},
    };
    EveryStepFailingInTurn(tech, prepare, {{0x402012A, 0}}, 0, outcomes, 40, 6);
}

}  // namespace
}  // namespace vebmdt_test
