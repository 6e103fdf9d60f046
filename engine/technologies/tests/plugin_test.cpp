// GetPlugin and the plug-in object through the real plug-in.
#include <algorithm>
#include <map>
#include <set>

#include "engine_fixture.h"

namespace vebmdt_test {
namespace {

using standin::EngineCalls;
using standin::EngineLog;
using standin::Slot;

const std::string kUInt32Type = "class CSimpleSerializable<unsigned long> *";
const std::string kBoolType = "class CSimpleSerializable<bool> *";
const std::string kWStringType =
    "class CSimpleSerializable<class std::basic_string<wchar_t,struct "
    "std::char_traits<wchar_t>,class std::allocator<wchar_t> > > *";
// "0.0.0.0": the count with its NUL, then the UTF-16 units and the NUL.
const std::string kVersionBytes = "0800000030002E0030002E0030002E0030000000";

std::string Default(uint32_t link, uint32_t item, const std::string& type,
                    const std::string& bytes) {
    return "SetDefault link=" + Hex(link) + " item=" + Hex(item) + " type=\"" + type +
           "\" bytes=" + bytes + " flags=1";
}

// Every engine call of one GetPlugin, in the order the plug-in makes them.
std::vector<std::string> GoldenGetPlugin() {
    std::vector<std::string> g = {"TarvPluginFactory_Construct creator=null"};
    for (uint32_t id : kTechnologyIds) {
        g.push_back("getObjectLink " + Hex(id) + " kind=1 creator=set reserved=null");
    }
    g.push_back("pluginSupport");
    for (uint32_t id : kTechnologyIds) {
        g.push_back("Register " + Hex(id) + " {" + Hex(id) + " 1 0 0 0 0 0}");
    }
    g.push_back(Default(kEvent, 0x3078001, kUInt32Type, "02000000"));
    g.push_back(Default(kEvent, 0x3078002, kUInt32Type, "80969800"));
    for (uint32_t item = 0x3078003; item <= 0x3078006; ++item) {
        g.push_back(Default(kEvent, item, kWStringType, kVersionBytes));
    }
    g.push_back(Default(kMemory, 0x3077001, kBoolType, "01"));
    g.push_back(Default(kSubscribed, 0x307F001, kBoolType, "01"));
    g.push_back(Default(kQuib, 0x3081001, kBoolType, "01"));
    for (uint32_t id : kTechnologyIds) {
        for (uint32_t item : {0x3017002u, 0x4009025u, 0x400905Bu}) {
            g.push_back("SubscribeItem link=" + Hex(id) + " item=" + Hex(item) + " callback#1");
        }
    }
    const std::pair<uint32_t, std::string> kFiles[] = {
        {kMemory, "0x1000000D PLUG.sig"},     {kMemory, "0x10000015 ENG.sig"},
        {kEvent, "0x10000021 NN.sig"},        {kEvent, "0x1000000D PLUG.sig"},
        {kEvent, "0x10000015 ENG.sig"},       {kSubscribed, "0x1000000D PLUG.sig"},
        {kSubscribed, "0x10000015 ENG.sig"},  {kQuib, "0x1000000D PLUG.sig"},
        {kQuib, "0x10000015 ENG.sig"},
    };
    for (const auto& [id, file] : kFiles) {
        g.push_back("SetUpdateFileSubscription " + Hex(id) + " " + file + " 0 2 2");
    }
    for (uint32_t id : kTechnologyIds) {
        g.push_back("SetUpdates " + Hex(id) + " link=" + Hex(id));
    }
    g.push_back("GetFactory");
    return g;
}

std::string Operation(const std::string& line) { return line.substr(0, line.find(' ')); }

TEST_F(EngineTest, GetPluginMakesTheEngineCallsInOrder) {
    IPlugin* plugin = GetPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(EngineLog(), GoldenGetPlugin());
    ReleasePlugin(plugin);
}

TEST_F(EngineTest, PluginSlotsPassArgumentsAndResultsThrough) {
    IPlugin* plugin = GetPlugin();
    ASSERT_NE(plugin, nullptr);

    // Slot 2 lists the registered technologies in order, then stops.
    std::vector<uint32_t> ids;
    for (uint32_t i = 0;; ++i) {
        uint32_t id = 0;
        if (Slot<TarvResult, uint32_t, uint32_t*>(plugin, kGetObjectId, i, &id) != 0) break;
        ids.push_back(id);
    }
    EXPECT_EQ(ids, std::vector<uint32_t>(std::begin(kTechnologyIds), std::end(kTechnologyIds)));

    // The factory's own answers come back unchanged, its arguments reach it.
    const uint32_t mark = LogMark();
    VEBSTAND_FailCall("GetObjectId", 1, TARV_E_BADDATA);
    uint32_t id = 0;
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t*>(plugin, kGetObjectId, 7u, &id)),
              TARV_E_BADDATA);
    VEBSTAND_FailCall("GetVersion", 1, 0x12345);
    EXPECT_EQ(Slot<uint32_t>(plugin, kGetVersion), 0x12345u);
    EXPECT_EQ(Slot<uint32_t>(plugin, kGetVersion), 0x00050101u);
    VEBSTAND_FailCall("CreateObject", 1, TARV_E_NOTAVAILABLE);
    ITarvInterface* object = nullptr;
    EXPECT_EQ(CreateObject(plugin, 0x3099000, &object), TARV_E_NOTAVAILABLE);
    EXPECT_EQ(EngineLog(mark), (std::vector<std::string>{"GetObjectId 7", "GetVersion",
                                                         "GetVersion", "CreateObject 0x3099000"}));

    const uint32_t release = LogMark();
    ReleasePlugin(plugin);
    EXPECT_EQ(EngineLog(release), std::vector<std::string>{"TarvPluginFactory::Release"});
}

// The clean-up after a failing engine call: only the calls up to the failing
// one, then the support object back (when it was had) and the factory
// destroyed (when it was made); null for the engine; the code traced.
struct CallFailure {
    std::string operation;
    uint32_t k;
};

TEST_F(EngineTest, EveryFailingEngineCallOfGetPluginCleansUp) {
    const std::vector<std::string> golden = GoldenGetPlugin();
    std::vector<CallFailure> cases;
    std::map<std::string, uint32_t> seen;
    for (const std::string& line : golden) {
        const std::string op = Operation(line);
        cases.push_back({op, ++seen[op]});
    }
    ASSERT_EQ(cases.size(), golden.size());

    for (size_t index = 0; index < cases.size(); ++index) {
        const CallFailure& c = cases[index];
        SCOPED_TRACE(c.operation + " #" + std::to_string(c.k));
        VEBSTAND_Reset();
        [[maybe_unused]] const size_t traces = TraceCount();
        VEBSTAND_FailCall(c.operation.c_str(), c.k, TARV_E_BADDATA);
        EXPECT_EQ(GetPlugin(), nullptr);

        std::vector<std::string> expected(golden.begin(), golden.begin() + index + 1);
        const size_t supportAt = std::find(golden.begin(), golden.end(), "pluginSupport") -
                                 golden.begin();
        if (index > supportAt) expected.push_back("CTarvPluginSupport::Release");
        if (index > 0) expected.push_back("TarvPluginFactory_Destruct");
        EXPECT_EQ(EngineLog(), expected);

#ifndef _WIN32
        // Pointer answers carry no code; an update-file failure is always 0x80000000.
        std::string code = Hex(static_cast<uint32_t>(TARV_E_BADDATA));
        if (c.operation == "getObjectLink" || c.operation == "pluginSupport" ||
            c.operation == "GetFactory") {
            code = Hex(static_cast<uint32_t>(TARV_E_NOOBJECT));
        } else if (c.operation == "SetUpdateFileSubscription") {
            code = Hex(static_cast<uint32_t>(TARV_E_FAIL));
        }
        const std::vector<std::string> t = TracesSince(traces);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].rfind("GetPlugin: " + c.operation, 0), 0u) << t[0];
        EXPECT_NE(t[0].find("failed with " + code), std::string::npos) << t[0];
        EXPECT_EQ(LastTrace().flags, 0x01u) << "the plug-in entry's flag bit";
        EXPECT_EQ(LastTrace().level, 2u) << "an error";
#endif
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "");
    }
}

TEST_F(EngineTest, ThirdRegisterFailingGivesNoDefaultsNorSubscriptions) {
    VEBSTAND_FailCall("Register", 3, TARV_E_REJECTED);
    EXPECT_EQ(GetPlugin(), nullptr);
    EXPECT_TRUE(EngineCalls("SetDefault").empty());
    EXPECT_TRUE(EngineCalls("SubscribeItem").empty());
    EXPECT_EQ(EngineCalls("CTarvPluginSupport::Release").size(), 1u);
    EXPECT_EQ(EngineCalls("TarvPluginFactory_Destruct").size(), 1u);
}

TEST_F(EngineTest, ConstructorCodeFailsWithoutDestroyingAFactory) {
    [[maybe_unused]] const size_t traces = TraceCount();
    VEBSTAND_FailCall("TarvPluginFactory_Construct", 1, 0x00001234);
    EXPECT_EQ(GetPlugin(), nullptr);
    EXPECT_EQ(EngineLog(), std::vector<std::string>{"TarvPluginFactory_Construct creator=null"});
#ifndef _WIN32
    const std::vector<std::string> t = TracesSince(traces);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NE(t[0].find("failed with 0x1234"), std::string::npos) << t[0];
#endif
}

// Engine answers that are not negative are success everywhere in GetPlugin.
TEST_F(EngineTest, PositiveAnswersAreSuccess) {
    for (const char* op : {"Register", "SetDefault", "SubscribeItem", "SetUpdateFileSubscription",
                           "SetUpdates"}) {
        VEBSTAND_FailCall(op, 2, 1);
    }
    IPlugin* plugin = GetPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(EngineLog(), GoldenGetPlugin());
    ReleasePlugin(plugin);
}

TEST_F(EngineTest, EveryAllocationFailureOfGetPluginCleansUp) {
    const uint32_t before = ZUTALLOC_Test_Allocations();
    IPlugin* plugin = GetPlugin();
    ASSERT_NE(plugin, nullptr);
    const uint32_t allocations = ZUTALLOC_Test_Allocations() - before;
    ReleasePlugin(plugin);
    ASSERT_GE(allocations, 3u);  // the factory block, the plug-in object, the notifier

    for (uint32_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        VEBSTAND_Reset();
        [[maybe_unused]] const size_t traces = TraceCount();
        ZUTALLOC_Test_FailAllocation(k);
        EXPECT_EQ(GetPlugin(), nullptr);
        ZUTALLOC_Test_FailAllocation(0);
        EXPECT_TRUE(EngineCalls("GetFactory").empty());
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "");
#ifndef _WIN32
        const std::vector<std::string> t = TracesSince(traces);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_NE(t[0].find("failed with 0x80000102"), std::string::npos) << t[0];
#endif
    }
}

TEST_F(EngineTest, ReleasingThePluginGivesEverythingBack) {
    IPlugin* plugin = GetPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_NE(VEBSTAND_Unbalanced(), std::string()) << "the factory lives with the plug-in";
    ReleasePlugin(plugin);
    EXPECT_STREQ(VEBSTAND_Unbalanced(), "");
    // A second plug-in in the same process starts afresh.
    VEBSTAND_Reset();
    plugin = GetPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(EngineLog(), GoldenGetPlugin());
    ReleasePlugin(plugin);
}

TEST_F(EngineTest, EventTechnologiesAreNotBuiltAndSaySo) {
    IPlugin* plugin = GetPlugin();
    ASSERT_NE(plugin, nullptr);
    for (uint32_t id : {kEvent, kSubscribed, kQuib}) {
        SCOPED_TRACE(Hex(id));
        [[maybe_unused]] const size_t traces = TraceCount();
        const uint32_t mark = LogMark();
        ITarvInterface* object = reinterpret_cast<ITarvInterface*>(1);
        EXPECT_EQ(CreateObject(plugin, id, &object), TARV_E_NOOBJECT);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(EngineLog(mark), (std::vector<std::string>{
                                       "CreateObject " + Hex(id),
                                       "creator " + Hex(id) + " null instanceType=2"}));
#ifndef _WIN32
        const std::vector<std::string> t = TracesSince(traces);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_NE(t[0].find("not built"), std::string::npos) << t[0];
        // Each technology traces under its own flag bit.
        const uint32_t flag = id == kEvent ? 0x02 : id == kSubscribed ? 0x04 : 0x08;
        EXPECT_EQ(LastTrace().flags, flag);
#endif
    }
    ReleasePlugin(plugin);
}

#ifndef _WIN32
TEST_F(EngineTest, TraceProviderAndActivationLockLiveWithTheModule) {
    // Loaded by the fixture: registered, lock made; the provider goes at unload.
    EXPECT_TRUE(sim::TraceRegistered());
    EXPECT_EQ(sim::LiveCriticalSections(), sectionsBefore_ + 1);
    module.Unload();
    EXPECT_FALSE(sim::TraceRegistered());
    EXPECT_EQ(sim::LiveCriticalSections(), sectionsBefore_);
    ASSERT_TRUE(module.Load(standin::Widen(TARV_VEBMDT_PATH)));
}
#endif

}  // namespace
}  // namespace vebmdt_test
