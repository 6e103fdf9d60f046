// The memory technology and the part every technology shares, through the
// real plug-in: created by the engine, driven by slot number.
#include <algorithm>
#include <cstring>
#include <map>

#include "engine_fixture.h"

namespace vebmdt_test {
namespace {

using standin::EngineCalls;
using standin::EngineLog;
using standin::Slot;

constexpr uint32_t kOwner = kMemory;
constexpr int32_t kPreset = 77;  // a verdict the technology must not touch

struct ResultItem {
    uint32_t item;
    int32_t value;
};
// Distinct values, so a result stored under the wrong key shows.
constexpr ResultItem kResults[] = {{0x402012A, 7}, {0x402012B, 1}, {0x402012C, 2},
                                   {0x402012D, 3}, {0x402012E, 4}, {0x4020131, 5}};

class MemoryTechTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        plugin = GetPlugin();
        ASSERT_NE(plugin, nullptr);
        VEBSTAND_Reset();
        tech = NewTech();
        ASSERT_NE(tech, nullptr);
        created = EngineLog();
        VEBSTAND_Reset();
    }
    void TearDown() override {
        if (tech) Release(tech);
        if (plugin) ReleasePlugin(plugin);
        EngineTest::TearDown();
    }

    ITarvInterface* NewTech() {
        ITarvInterface* object = nullptr;
        EXPECT_EQ(CreateObject(plugin, kMemory, &object), 0);
        return object;
    }

    TarvResult Initialize(ITarvInterface* t, TProfile profile) {
        return Slot<TarvResult, TProfile>(t, kInitialize, profile);
    }
    TarvResult Analyze(ISample* sample, int32_t* verdict) {
        return Slot<TarvResult, ISample*, int32_t*, uint32_t>(tech, kAnalyze, sample, verdict, 0u);
    }
    static void SetResults() {
        for (const ResultItem& r : kResults) VEBSTAND_SetResult(r.item, r.value);
    }
    static int32_t Stored(ISample* sample, TarvDataKey key, int32_t missing = -999) {
        int32_t v = missing;
        VEBSTAND_GetInt(sample, key, &kOwner, &v);
        return v;
    }
    static bool AnalysisKept(ISample* sample) {
        return VEBSTAND_ValueKind(sample, SAMPLE_KEY_ANALYSIS, &kOwner) == 3;
    }

    IPlugin* plugin = nullptr;
    ITarvInterface* tech = nullptr;
    std::vector<std::string> created;  // the engine calls of the creation
};

TEST_F(MemoryTechTest, CreationMakesTheCoordinatorAndInitialisesThePlatform) {
    EXPECT_EQ(created, (std::vector<std::string>{"CreateObject 0x3077000",
                                                     "NCoordInterface_create 31",
                                                     "VEBPAL_Initialize engine",
                                                     "creator 0x3077000 object instanceType=2"}));
    const uint32_t mark = LogMark();
    EXPECT_EQ(Release(tech), 0);
    tech = nullptr;
    EXPECT_EQ(EngineLog(mark),
              (std::vector<std::string>{"NCoordInterface::Release", "VEBPAL_Finalize"}));
}

// One technology's life as the engine leads it, every engine call in order.
TEST_F(MemoryTechTest, LifeCycleInTheEnginesOrder) {
    VEBSTAND_SetBool(3, 0x3077001, true);
    VEBSTAND_SetBool(3, 0x3017002, true);
    VEBSTAND_SetUInt32(3, 0x400905B, 0x5B);
    SetResults();
    ISample* sample = VEBSTAND_NewSample(5, true);
    int32_t verdict = kPreset;
    EXPECT_EQ(Slot<TarvResult>(tech, kActivate), 0);  // before Initialize: flag still false
    EXPECT_EQ(Initialize(tech, 3), 0);
    EXPECT_EQ(Analyze(sample, &verdict), 0);
    EXPECT_EQ(verdict, 7);
    EXPECT_EQ((Slot<TarvResult, TItemChangeType>(tech, kReload, 5)), 0);
    EXPECT_EQ(VEBSTAND_ChangeItem(3, 0x400905B), 1u);
    Slot<void>(tech, kDeactivate);
    sample->Release();
    EXPECT_EQ(Release(tech), 0);
    tech = nullptr;

    std::vector<std::string> calls;
    for (const std::string& line : EngineLog()) {
        // The analysis's own calls are followed in the analysis test.
        if (line.rfind("CAnalysisConfig", 0) == 0 || line.rfind("idata_", 0) == 0 ||
            line.rfind("ISample", 0) == 0 || line.rfind("GetValue", 0) == 0 ||
            line.rfind("callback", 0) == 0) {
            if (calls.empty() || calls.back() != "(analysis)") calls.push_back("(analysis)");
            continue;
        }
        calls.push_back(line);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "SetValue 0x101000D 00000000 4",
                         "IsReloadNeeded 3 0x3077001 -1 -1",
                         "GetBOOLConfigValue 3 0x3077001 0",
                         "ReadBool 3 0x3017002",
                         "SetValue 0x101000D 01000000 4",
                         "(analysis)",
                         "IsReloadNeeded 3 0x3077001 5 1",
                         "GetBOOLConfigValue 3 0x3077001 0",
                         "ChangeItem 3 0x400905B",
                         "ReadUInt32 3 0x400905B",
                         "SetValue 0x1020020 5B000000 4",
                         "OnConfigItemChanged callback#1 -> 0x0",
                         "NCoordInterface::Release",
                         "VEBPAL_Finalize",
                     }));
}

// A failed platform initialisation does not fail the creation and is not
// finalized at destruction.
TEST_F(MemoryTechTest, FailedPlatformInitialisationIsNotFinalized) {
    VEBSTAND_FailCall("VEBPAL_Initialize", 1, TARV_E_FAIL);
    ITarvInterface* other = NewTech();
    ASSERT_NE(other, nullptr);
    VEBSTAND_Reset();
    EXPECT_EQ(Release(other), 0);
    EXPECT_EQ(EngineLog(), std::vector<std::string>{"NCoordInterface::Release"});
    EXPECT_EQ(VEBPAL_Test_Balance(), 1);  // the fixture's technology's
}

// Every engine call of a technology's life failing in turn: each slot still
// answers, the notifier's answer stays 0, and everything comes back.
TEST_F(MemoryTechTest, EveryFailingEngineCallOfTheLifeCycleStaysBalanced) {
    const auto life = [this](bool expectCreated) {
        VEBSTAND_SetBool(0, 0x3077001, true);
        VEBSTAND_SetBool(0, 0x3017002, true);
        VEBSTAND_SetUInt32(0, 0x4009025, 1);
        VEBSTAND_SetUInt32(0, 0x400905B, 2);
        ITarvInterface* t = nullptr;
        const TarvResult created = CreateObject(plugin, kMemory, &t);
        if (t == nullptr) {
            EXPECT_FALSE(expectCreated);
            EXPECT_LT(created, 0);
            return;
        }
        Initialize(t, 0);
        Slot<TarvResult>(t, kActivate);
        Slot<TarvResult, TItemChangeType>(t, kReload, 1);
        for (uint32_t item : {0x3017002u, 0x4009025u, 0x400905Bu}) VEBSTAND_ChangeItem(-2, item);
        Slot<void>(t, kDeactivate);
        EXPECT_EQ(Release(t), 0);
    };
    const std::string alive = VEBSTAND_Unbalanced();
    VEBSTAND_Reset();
    life(true);
    std::vector<std::pair<std::string, uint32_t>> cases;
    std::map<std::string, uint32_t> seen;
    for (const std::string& line : EngineLog()) {
        const std::string op = line.substr(0, line.find(' '));
        if (op != "creator" && op != "ChangeItem" && op != "OnConfigItemChanged") {
            cases.emplace_back(op, ++seen[op]);
        }
    }
    ASSERT_GE(cases.size(), 15u);
    for (const auto& [op, k] : cases) {
        SCOPED_TRACE(op + " #" + std::to_string(k));
        VEBSTAND_Reset();
        VEBSTAND_FailCall(op.c_str(), k, TARV_E_BADDATA);
        life(op != "CreateObject" && op != "NCoordInterface_create");
        for (const std::string& line : EngineCalls("OnConfigItemChanged")) {
            EXPECT_EQ(line, "OnConfigItemChanged callback#1 -> 0x0");
        }
        EXPECT_EQ(VEBSTAND_Unbalanced(), alive);
        EXPECT_EQ(VEBPAL_Test_Balance(), 1);
        EXPECT_STREQ(VEBSTAND_Faults(), "");
    }
}

// Slot 8 called by number ends the object as its last Release does.
TEST_F(MemoryTechTest, DeletingDestructorSlotEndsTheObject) {
    ITarvInterface* other = NewTech();
    ASSERT_NE(other, nullptr);
    VEBSTAND_Reset();
    EXPECT_EQ((Slot<void*, uint32_t>(other, kDeletingDestructor, 1u)), static_cast<void*>(other));
    EXPECT_EQ(EngineLog(),
              (std::vector<std::string>{"NCoordInterface::Release", "VEBPAL_Finalize"}));
    // It left the notifier: a change reaches only the remaining technology.
    VEBSTAND_ChangeItem(-2, 0x3017002);
    EXPECT_EQ(EngineCalls("ReadBool").size(), 1u);
}

// Every allocation of a creation through the engine, failing in turn.
TEST_F(MemoryTechTest, CreationWithoutMemoryAnswersNull) {
    const uint32_t before = ZUTALLOC_Test_Allocations();
    ITarvInterface* other = NewTech();
    ASSERT_NE(other, nullptr);
    const uint32_t allocations = ZUTALLOC_Test_Allocations() - before;
    Release(other);
    ASSERT_GE(allocations, 2u);
    const std::string alive = VEBSTAND_Unbalanced();
    for (uint32_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        VEBSTAND_Reset();
        [[maybe_unused]] const size_t traces = TraceCount();
        ZUTALLOC_Test_FailAllocation(k);
        other = reinterpret_cast<ITarvInterface*>(1);
        EXPECT_EQ(CreateObject(plugin, kMemory, &other), TARV_E_NOOBJECT);
        ZUTALLOC_Test_FailAllocation(0);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(VEBSTAND_Unbalanced(), alive);
        EXPECT_EQ(VEBPAL_Test_Balance(), 1);  // the fixture's technology only
#ifndef _WIN32
        const std::vector<std::string> t = TracesSince(traces);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0], "creating technology 0x3077000 failed with 0x80000102: bad allocation");
        EXPECT_EQ(LastTrace().flags, 0x10u) << "the memory technology's flag bit";
#endif
        // The fixture's technology still hears changes; no freed one does.
        EXPECT_EQ(VEBSTAND_ChangeItem(-2, 0x3017002), 1u);
        EXPECT_EQ(EngineCalls("ReadBool").size(), 1u);
    }
}

TEST_F(MemoryTechTest, QueryInterfaceAnswersTheTwoTechnologyIdentifiers) {
    struct Case {
        TarvIid iid;
        bool nullOut;
        TarvResult result;
    };
    const Case cases[] = {
        {ITarvEngineInterface::kIid, false, 0},
        {ISampleAnalyzer::kIid, false, 0},
        {ITarvInterface::kIid, false, TARV_E_NOINTERFACE},
        {IConfigItemConcernedCallback::kIid, false, TARV_E_NOINTERFACE},
        {ISampleAnalyzer::kIid, true, TARV_E_INVALIDARG},
        {ISample::kIid, true, TARV_E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        EXPECT_EQ((Slot<TarvResult, TarvIid, void**>(tech, kQueryInterface, c.iid,
                                                     c.nullOut ? nullptr : &out)),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(out, tech);  // the primary view
            EXPECT_EQ(Slot<int32_t>(tech, kRelease), 1);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(Slot<int32_t>(tech, kAddRef), 2);
    EXPECT_EQ(Slot<int32_t>(tech, kRelease), 1);
}

TEST_F(MemoryTechTest, InitializeLoadsTheEnabledItemAndPushesTheActivationFlag) {
    VEBSTAND_SetBool(7, 0x3077001, false);
    VEBSTAND_SetBool(7, 0x3017002, true);
    EXPECT_EQ(Initialize(tech, 7), 0);
    EXPECT_EQ(EngineLog(), (std::vector<std::string>{
                               "IsReloadNeeded 7 0x3077001 -1 -1", "GetBOOLConfigValue 7 0x3077001 0",
                               "ReadBool 7 0x3017002", "SetValue 0x101000D 01000000 4"}));
    // Disabled: even a memory sample is not judged.
    ISample* sample = VEBSTAND_NewSample(5, true);
    int32_t verdict = kPreset;
    EXPECT_EQ(Analyze(sample, &verdict), SAMPLE_NOT_ANALYZED);
    EXPECT_EQ(verdict, kPreset);
    sample->Release();

    // Reload reads with the change type and status 1; Activate pushes the flag.
    VEBSTAND_SetBool(7, 0x3077001, true);
    uint32_t mark = LogMark();
    EXPECT_EQ((Slot<TarvResult, TItemChangeType>(tech, kReload, 3)), 0);
    EXPECT_EQ(EngineLog(mark), (std::vector<std::string>{"IsReloadNeeded 7 0x3077001 3 1",
                                                         "GetBOOLConfigValue 7 0x3077001 0"}));
    mark = LogMark();
    EXPECT_EQ(Slot<TarvResult>(tech, kActivate), 0);
    Slot<void>(tech, kDeactivate);
    EXPECT_EQ(EngineLog(mark), std::vector<std::string>{"SetValue 0x101000D 01000000 4"});
}

TEST_F(MemoryTechTest, ItemLoaderAnswersTheReader) {
    struct Case {
        bool needed;
        bool stored;
        TarvResult answer;
        size_t reads;
    };
    const Case cases[] = {{true, true, 0, 1}, {false, true, 0, 0}, {true, false, TARV_E_NOTSET, 1}};
    for (const Case& c : cases) {
        VEBSTAND_Reset();
        VEBSTAND_SetReloadNeeded(0x3077001, c.needed);
        if (c.stored) VEBSTAND_SetBool(0, 0x3077001, true);
        EXPECT_EQ((Slot<TarvResult, TItemChangeType>(tech, kReload, 2)), c.answer);
        EXPECT_EQ(EngineCalls("GetBOOLConfigValue").size(), c.reads);
    }
}

// The three followed items, for the technology's own profile, any profile
// (-2) and another one, with the reader answering or not.
TEST_F(MemoryTechTest, ConfigurationChangesWriteTheCoordinatorItems) {
    VEBSTAND_SetBool(4, 0x3017002, false);
    VEBSTAND_SetBool(4, 0x3077001, true);
    ASSERT_EQ(Initialize(tech, 4), 0);
    struct Case {
        TProfile profile;
        uint32_t item;
        bool stored;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {4, 0x3017002, true, {"ReadBool 4 0x3017002", "SetValue 0x101000D 01000000 4"}},
        {-2, 0x3017002, true, {"ReadBool 4 0x3017002", "SetValue 0x101000D 01000000 4"}},
        {5, 0x3017002, true, {}},
        {4, 0x3017002, false, {"ReadBool 4 0x3017002"}},
        {4, 0x4009025, true, {"ReadUInt32 4 0x4009025", "SetValue 0x1020021 2A000000 4"}},
        {-2, 0x400905B, true, {"ReadUInt32 4 0x400905B", "SetValue 0x1020020 2A000000 4"}},
        {9, 0x400905B, true, {}},
        {4, 0x400905B, false, {"ReadUInt32 4 0x400905B"}},
        {4, 0x3077001, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.profile) + " " + Hex(c.item));
        VEBSTAND_Reset();
        if (c.stored) {
            VEBSTAND_SetBool(4, c.item, true);
            VEBSTAND_SetUInt32(4, c.item, 42);
        }
        EXPECT_EQ(VEBSTAND_ChangeItem(c.profile, c.item), c.item == 0x3077001 ? 0u : 1u);
        std::vector<std::string> calls;
        for (const std::string& line : EngineLog()) {
            if (line.rfind("Read", 0) == 0 || line.rfind("SetValue", 0) == 0) calls.push_back(line);
        }
        EXPECT_EQ(calls, c.calls);
        // The notifier's answer to the engine is 0 whatever happened.
        for (const std::string& line : EngineCalls("OnConfigItemChanged")) {
            EXPECT_EQ(line, "OnConfigItemChanged callback#1 -> 0x0");
        }
    }
}

// Configuration changes reach the technologies in the order they were made.
TEST_F(MemoryTechTest, ChangesFanOutInCreationOrder) {
    ITarvInterface* second = NewTech();
    ASSERT_NE(second, nullptr);
    VEBSTAND_SetBool(11, 0x3077001, true);
    VEBSTAND_SetBool(12, 0x3077001, true);
    EXPECT_EQ(Initialize(tech, 11), 0);
    EXPECT_EQ(Initialize(second, 12), 0);
    VEBSTAND_Reset();
    EXPECT_EQ(VEBSTAND_ChangeItem(-2, 0x3017002), 1u);
    EXPECT_EQ(EngineCalls("ReadBool"),
              (std::vector<std::string>{"ReadBool 11 0x3017002", "ReadBool 12 0x3017002"}));
    // A released technology hears nothing more.
    Release(tech);
    tech = second;
    VEBSTAND_Reset();
    VEBSTAND_ChangeItem(-2, 0x3017002);
    EXPECT_EQ(EngineCalls("ReadBool"), std::vector<std::string>{"ReadBool 12 0x3017002"});
}

TEST_F(MemoryTechTest, OnlyEnabledMemorySamplesAreJudged) {
    for (int32_t type : {2, 5, 19}) {
        for (bool enabled : {true, false}) {
            SCOPED_TRACE(std::to_string(type) + (enabled ? " enabled" : " disabled"));
            VEBSTAND_Reset();
            VEBSTAND_SetBool(0, 0x3077001, enabled);
            ASSERT_EQ((Slot<TarvResult, TItemChangeType>(tech, kReload, 1)), 0);
            ISample* sample = VEBSTAND_NewSample(type, true);
            int32_t verdict = kPreset;
            const uint32_t mark = LogMark();
            const TarvResult r = Analyze(sample, &verdict);
            if (type == 5 && enabled) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(verdict, 0);
            } else {
                EXPECT_EQ(r, SAMPLE_NOT_ANALYZED);
                EXPECT_EQ(verdict, kPreset);
                EXPECT_EQ(EngineLog(mark), std::vector<std::string>{"ISample::GetType"});
            }
            sample->Release();
        }
    }
}

TEST_F(MemoryTechTest, AnalysisStoresTheSixResultsAndAnswersTheVerdict) {
    SetResults();
    ISample* sample = VEBSTAND_NewSample(5, true);
    const uint8_t block[7] = {1, 2, 3, 4, 5, 6, 7};
    VEBSTAND_SetContextItem(sample, 0x1010016, block, sizeof block);
    int32_t verdict = kPreset;
    VEBSTAND_Reset();
    SetResults();
    EXPECT_EQ(Analyze(sample, &verdict), 0);
    EXPECT_EQ(verdict, 7);

    const std::vector<std::string> expected = {
        "ISample::GetType",
        "idata_getPtrData sample#1 CONTEXT owner=none",
        "CAnalysisConfig_Create",
        "idata_storeTarvData sample#1 ANALYSIS owner=0x3077000",
        "CAnalysisConfig::SetItem 0x401011F 11000000",
        "CAnalysisConfig::Analize",
        "idata_getPtrData sample#1 ANALYSIS owner=0x3077000",
        "CAnalysisConfig::GetItem 0x401011A size=4",
        "CAnalysisConfig::coord",
        "CAnalysisConfig_Attach 0x1 0",
        "CAnalysisConfig::GetItem 0x402012A size=4",
        "CAnalysisConfig::GetItem 0x402012B size=4",
        "CAnalysisConfig::GetItem 0x402012C size=4",
        "CAnalysisConfig::GetItem 0x402012D size=4",
        "CAnalysisConfig::GetItem 0x402012E size=4",
        "CAnalysisConfig::GetItem 0x4020131 size=4",
        "idata_storeIntData sample#1 RESULT1 owner=0x3077000 7",
        "idata_storeIntData sample#1 RESULT2 owner=0x3077000 1",
        "idata_storeIntData sample#1 RESULT3 owner=0x3077000 3",
        "idata_storeIntData sample#1 RESULT4 owner=0x3077000 4",
        "idata_storeIntData sample#1 RESULT5 owner=0x3077000 2",
        "idata_storeIntData sample#1 RESULT6 owner=0x3077000 5",
        "callback -> 0x0",
        "ISample::GetStore",
        "GetValue 0x1010016 null size=0",
        "GetValue 0x1010016 buffer size=7",
        "idata_storeBufferData sample#1 BLOCK owner=0x3077000 01020304050607",
        "ISampleStore::GetOwnedInt 0x3077000 RESULT5",
    };
    std::vector<std::string> log = EngineLog();
    // The handle of the analysis is the stand-in's own number.
    for (std::string& line : log) {
        if (line.rfind("CAnalysisConfig_Attach", 0) == 0) line = "CAnalysisConfig_Attach 0x1 0";
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(Stored(sample, SAMPLE_KEY_RESULT1), 7);
    EXPECT_EQ(Stored(sample, SAMPLE_KEY_RESULT2), 1);
    EXPECT_EQ(Stored(sample, SAMPLE_KEY_RESULT3), 3);
    EXPECT_EQ(Stored(sample, SAMPLE_KEY_RESULT4), 4);
    EXPECT_EQ(Stored(sample, SAMPLE_KEY_RESULT5), 2);
    EXPECT_EQ(Stored(sample, SAMPLE_KEY_RESULT6), 5);
    uint8_t got[16] = {};
    uint32_t size = sizeof got;
    ASSERT_TRUE(VEBSTAND_GetBytes(sample, SAMPLE_KEY_BLOCK, &kOwner, got, &size));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::memcmp(got, block, 7), 0);
    // Result 5 is 2: the configuration stays on the sample.
    EXPECT_TRUE(AnalysisKept(sample));
    sample->Release();
}

TEST_F(MemoryTechTest, ResultFiveDecidesWhetherTheConfigurationStays) {
    struct Case {
        int32_t result5;
        bool store5;  // whether storing result 5 succeeds
        bool kept;
    };
    const Case cases[] = {{2, true, true}, {3, true, false}, {0, true, false}, {2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.result5) + (c.store5 ? "" : " not stored"));
        VEBSTAND_Reset();
        SetResults();
        VEBSTAND_SetResult(0x402012C, c.result5);
        // Results are stored in key order: result 5 is the fifth.
        if (!c.store5) VEBSTAND_FailCall("idata_storeIntData", 5, TARV_E_FAIL);
        ISample* sample = VEBSTAND_NewSample(5, true);
        int32_t verdict = kPreset;
        EXPECT_EQ(Analyze(sample, &verdict), 0);
        EXPECT_EQ(verdict, 7);
        EXPECT_EQ(AnalysisKept(sample), c.kept);
        EXPECT_EQ(EngineCalls("ISampleStore::RemoveValue").size(), c.kept ? 0u : 1u);
        sample->Release();
    }
}

// The size probe of context item 0x1010016 and what is stored from it.
TEST_F(MemoryTechTest, ContextBlockIsKeptOnlyWhenItCanBeRead) {
    struct Case {
        const char* name;
        uint32_t bytes;             // size of the item; 0 an empty item
        bool present;
        const char* failOperation;  // armed on the k-th call
        uint32_t k;
        int32_t code;
        bool failAllocation;
        bool stored;
    };
    const Case cases[] = {
        {"seven bytes", 7, true, nullptr, 0, 0, false, true},
        {"empty item", 0, true, nullptr, 0, 0, false, false},
        {"no item", 0, false, nullptr, 0, 0, false, false},
        {"probe answers 0", 7, true, "GetValue", 1, 0, false, false},
        {"probe fails", 7, true, "GetValue", 1, TARV_E_FAIL, false, false},
        {"second read fails", 7, true, "GetValue", 2, TARV_E_FAIL, false, false},
        {"no memory", 7, true, nullptr, 0, 0, true, false},
        {"store fails", 7, true, "idata_storeBufferData", 1, TARV_E_FAIL, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VEBSTAND_Reset();
        SetResults();
        ISample* sample = VEBSTAND_NewSample(5, true);
        const uint8_t block[7] = {9, 8, 7, 6, 5, 4, 3};
        if (c.present) VEBSTAND_SetContextItem(sample, 0x1010016, block, c.bytes);
        if (c.failOperation) VEBSTAND_FailCall(c.failOperation, c.k, c.code);
        const uint32_t allocations = ZUTALLOC_Test_Allocations();
        // The block is the analysis's only allocation.
        if (c.failAllocation) ZUTALLOC_Test_FailAllocation(1);
        int32_t verdict = kPreset;
        EXPECT_EQ(Analyze(sample, &verdict), 0);
        ZUTALLOC_Test_FailAllocation(0);
        EXPECT_EQ(verdict, 7);
        EXPECT_EQ(VEBSTAND_ValueKind(sample, SAMPLE_KEY_BLOCK, &kOwner), c.stored ? 4u : 0u);
        if (!c.present || c.bytes == 0) {
            EXPECT_EQ(ZUTALLOC_Test_Allocations(), allocations) << "nothing to read, nothing made";
        }
        EXPECT_TRUE(AnalysisKept(sample));
        sample->Release();
    }
}

TEST_F(MemoryTechTest, SampleWithoutStoreKeepsNothing) {
    SetResults();
    ISample* sample = VEBSTAND_NewSample(5, false);
    int32_t verdict = kPreset;
    EXPECT_EQ(Analyze(sample, &verdict), 0);
    EXPECT_EQ(verdict, 7);
    EXPECT_TRUE(EngineCalls("GetValue").empty());
    EXPECT_TRUE(EngineCalls("ISampleStore").empty());
    sample->Release();
}

// Failures inside the result callback skip the copy: verdict 0, nothing stored.
TEST_F(MemoryTechTest, CallbackFailuresSkipTheResults) {
    struct Case {
        const char* operation;
        uint32_t k;
        const char* callbackAnswer;
    };
    const Case cases[] = {
        {"idata_storeTarvData", 1, "callback -> 0xC0000007"},
        {"CAnalysisConfig::GetItem", 1, "callback -> 0x0"},
        {"CAnalysisConfig_Attach", 1, "callback -> 0x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        VEBSTAND_Reset();
        SetResults();
        VEBSTAND_FailCall(c.operation, c.k, TARV_E_FAIL);
        ISample* sample = VEBSTAND_NewSample(5, true);
        int32_t verdict = kPreset;
        EXPECT_EQ(Analyze(sample, &verdict), 0);
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(EngineCalls("callback"), std::vector<std::string>{c.callbackAnswer});
        EXPECT_TRUE(EngineCalls("idata_storeIntData").empty());
        EXPECT_FALSE(AnalysisKept(sample));
        sample->Release();
    }
}

// What is not an analysis is not answered as one: the failure's code and
// the verdict untouched.
TEST_F(MemoryTechTest, FailedAnalysisIsNotAnsweredAsAVerdict) {
    SetResults();
    ISample* sample = VEBSTAND_NewSample(5, true);
    int32_t verdict = kPreset;

    VEBSTAND_DropContextKey(sample);
    EXPECT_EQ(Analyze(sample, &verdict), TARV_E_NOTAVAILABLE);  // the reader's code
    EXPECT_EQ(verdict, kPreset);
    EXPECT_TRUE(EngineCalls("CAnalysisConfig_Create").empty());
    sample->Release();

    sample = VEBSTAND_NewSample(5, true);
    VEBSTAND_FailCall("CAnalysisConfig_Create", 1, TARV_E_BADDATA);
    EXPECT_EQ(Analyze(sample, &verdict), TARV_E_BADDATA);
    EXPECT_EQ(verdict, kPreset);

    // The engine's analysis fails: its mapped code; the sample is tidied.
    VEBSTAND_SetAnalysis(0, TarvCode(0x80000008u));
    VEBSTAND_MapError(TarvCode(0x80000008u), TARV_E_REJECTED);
    EXPECT_EQ(Analyze(sample, &verdict), TARV_E_REJECTED);
    EXPECT_EQ(verdict, kPreset);
    EXPECT_FALSE(AnalysisKept(sample));

    EXPECT_EQ(Analyze(nullptr, &verdict), TARV_E_INVALIDARG);
    EXPECT_EQ(Analyze(sample, nullptr), TARV_E_INVALIDARG);
    sample->Release();
}

TEST_F(MemoryTechTest, EveryFailingEngineCallOfAnAnalysisStaysBalanced) {
    SetResults();
    ISample* sample = VEBSTAND_NewSample(5, true);
    const uint8_t block[3] = {1, 2, 3};
    VEBSTAND_SetContextItem(sample, 0x1010016, block, 3);
    int32_t verdict = 0;
    VEBSTAND_Reset();
    SetResults();
    ASSERT_EQ(Analyze(sample, &verdict), 0);
    sample->Release();
    // Alive with the technology: the factory, its support and the coordinator.
    const std::string alive = VEBSTAND_Unbalanced();
    const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
    std::vector<std::pair<std::string, uint32_t>> cases;
    std::map<std::string, uint32_t> seen;
    for (const std::string& line : EngineLog()) {
        const std::string op = line.substr(0, line.find(' '));
        if (op != "callback") cases.emplace_back(op, ++seen[op]);
    }
    // The steps whose failure changes the answer; every other failure is
    // tolerated: answer 0, the verdict 7.
    struct Outcome {
        TarvResult answer;
        int32_t verdict;
    };
    const std::map<std::string, Outcome> outcomes = {
        // Nothing judged, the verdict untouched.
        {"ISample::GetType #1", {SAMPLE_NOT_ANALYZED, kPreset}},
        {"idata_getPtrData #1", {TARV_E_FAIL, kPreset}},  // the analysis context
        {"CAnalysisConfig_Create #1", {TARV_E_FAIL, kPreset}},
        {"CAnalysisConfig::Analize #1", {TARV_E_FAIL, kPreset}},
        // The results out of reach of the callback: verdict 0.
        {"idata_storeTarvData #1", {0, 0}},
        {"idata_getPtrData #2", {0, 0}},
        {"CAnalysisConfig::GetItem #1", {0, 0}},
        {"CAnalysisConfig_Attach #1", {0, 0}},
        {"CAnalysisConfig::GetItem #2", {0, 0}},  // the verdict's item
    };
    size_t named = 0;
    for (const auto& [op, k] : cases) {
        const std::string step = op + " #" + std::to_string(k);
        SCOPED_TRACE(step);
        VEBSTAND_Reset();
        SetResults();
        sample = VEBSTAND_NewSample(5, true);
        VEBSTAND_SetContextItem(sample, 0x1010016, block, 3);
        VEBSTAND_FailCall(op.c_str(), k, TARV_E_FAIL);
        verdict = kPreset;
        const TarvResult r = Analyze(sample, &verdict);
        const auto found = outcomes.find(step);
        const Outcome expected = found != outcomes.end() ? found->second : Outcome{0, 7};
        named += found != outcomes.end();
        EXPECT_EQ(r, expected.answer);
        EXPECT_EQ(verdict, expected.verdict);
        sample->Release();
        EXPECT_EQ(VEBSTAND_Unbalanced(), alive);
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks);
    }
    EXPECT_EQ(named, outcomes.size()) << "a named step the analysis does not make";
}

}  // namespace
}  // namespace vebmdt_test
