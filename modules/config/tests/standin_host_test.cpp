// The deliverable against the stand-in service host that the development
// host uses: the host's order of calls, the republication through the host's
// transaction, and every reference back where it started.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <tarv/sim/trace.h>
#endif

#include <set>
#include <string>

#include <tarv/agent/host_init.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>

#include "serializable_list_int.h"
#include "trace_records.h"

namespace ctrlcfg {
namespace {

template <class T>
ITarvSerializable* Value(const T& v) {
    auto* value = new CSimpleSerializable<T>(v);
    return value;
}

uint32_t StateOf(ITarvGuest* guest) {
    ITarvPluginInfo* info = nullptr;
    uint32_t state = 0xFFFFFFFFu;
    if (guest->GetPluginInfo(&info)) info->GetState(&state);
    return state;
}

TEST(StandinHost, EntryPointAnnouncesTheModuleToBirqgpAndRegistersItsTypes) {
    const std::string file = TARV_MODULE_FILE;
    BIRQGP_Test_Reset();
#if !defined(_WIN32)
    sim::ClearTrace();
#endif
    standin::GuestModule module;
    ASSERT_TRUE(module.Load(std::u16string(file.begin(), file.end())));
    EXPECT_GE(BIRQGP_Test_InitializeCalls(), 1u);
    EXPECT_EQ(std::u16string(BIRQGP_Test_LastModuleName()), u"XAVOModCtrlCfg.dll");
    EXPECT_GT(BIRQGP_Test_Allocations(), 0u) << "loading registers the module's types";
    EXPECT_EQ(BIRQGP_Test_AllocationsBeforeInitialize(), 0u)
        << "the module allocated before its entry point announced it";
#if !defined(_WIN32)
    EXPECT_TRUE(sim::TraceRegistered()) << "attach registers the trace provider";
    module.Unload();
    EXPECT_FALSE(sim::TraceRegistered()) << "detach unregisters it";
    const auto attached =
        tarv_module_test::Traced(plat::kTraceLevelInformation, 1, {u"attached XAVOModCtrlCfg.dll"});
    const auto detached =
        tarv_module_test::Traced(plat::kTraceLevelInformation, 2, {u"detached XAVOModCtrlCfg.dll"});
    ASSERT_EQ(attached.size(), 1u) << "attach traces once the provider is registered";
    ASSERT_EQ(detached.size(), 1u) << "detach traces before the provider goes";
    EXPECT_TRUE(attached[0].messageGuid == detached[0].messageGuid);
#endif
}

TEST(StandinHost, LifeCycleAndRepublication) {
    RegisterModuleTypes();
    const std::string file = TARV_MODULE_FILE;
    standin::GuestModule module;
    ASSERT_TRUE(module.Load(std::u16string(file.begin(), file.end())));
    const int32_t blocks = BIRQGP_Test_LiveBlocks();
    {
        standin::ServiceHost host;
        host.PutValue(0, 0x4009015u, Value(std::u16string(u"text")));
        host.PutValue(11, 0x4009015u, Value(std::u16string(u"text 11")));
        host.PutValue(0, 0x4009052u, Value(std::u16string(u"password")));
        host.PutValue(0, 0x400907Eu, Value(std::u16string(u"GEZDGNBV")));
        host.PutValue(0, 0x4009101u, Value(uint32_t(2)));
        host.PutValue(0, 0x4009102u, Value(uint32_t(3)));
        host.PutValue(0, 0x4009901u, Value(true));
        host.PutValue(0, 0x400995Au, Value(std::u16string(u"interface password")));
        auto* excluded = new CSerializableListInt();
        excluded->Elements() = {0x4009102u};
        host.PutValue(0, 0x401D001u, excluded);

        ITarvGuest* guest = nullptr;
        ASSERT_EQ(module.create(0, &guest), 1);
        void* got = nullptr;
        ASSERT_EQ(guest->QueryInterface(ITarvServiceEvents::kIid, &got), 0);
        auto* events = static_cast<ITarvServiceEvents*>(got);

        EXPECT_TRUE(guest->Initialize(host.Host()));
        EXPECT_TRUE(guest->Start(0));
        EXPECT_EQ(StateOf(guest), 3u);
        const std::vector<std::string> started = {
            "Host.QueryInterface IConfigService",
            "ConfigService.OpenContainer 0x4009000 1",
            "ConfigService.OpenContainer 0x4009800 1",
            "ConfigService.GetTransport",
            "ConfigService.GetTransport",
            "ConfigService.GetRegistry",
            "Registry.RegisterConfigurable",
            "Registry.RegisterConfigurable",
            "Registry.RegisterConfigurable",
            "Host.GetService 0x4001000 IUpdateManager",
            "UpdateManager.Subscribe 0x4009000 updater 0x4009000"};
        EXPECT_EQ(host.Calls(), started);
        host.ClearCalls();

        events->OnServiceStarted();
        std::vector<std::string> writes;
        for (const std::string& call : host.Calls()) {
            if (call.rfind("Transport.", 0) == 0) writes.push_back(call);
        }
        // Profile 0 as -2, profile 11 as 11, one transaction per store; the
        // host's own id, the passwords and the own ids stay out.
        const std::vector<std::string> published = {
            "Transport.BeginTransaction -2", "Transport.Query 0 0x401D001",
            "Transport.Write -2 0x4009015",    "Transport.Write 11 0x4009015",
            "Transport.Write -2 0x4009101",    "Transport.CommitTransaction",
            "Transport.BeginTransaction -2", "Transport.Query 0 0x401D001",
            "Transport.Write -2 0x4009901",    "Transport.CommitTransaction"};
        EXPECT_EQ(writes, published);
        EXPECT_TRUE(host.HasValue(-2, 0x4009015u));
        // The interface item went to its configurable, whose item operations
        // come with its own code; the global one stored its item.
        EXPECT_FALSE(host.HasValue(-2, 0x4009052u));
        EXPECT_FALSE(host.HasValue(-2, 0x4009102u));
        events->OnServiceStopping();
        host.ClearCalls();

        EXPECT_TRUE(guest->Stop());
        EXPECT_TRUE(guest->Uninitialize());
        EXPECT_EQ(host.Calls(), (std::vector<std::string>{"Registry.UnregisterConfigurable",
                                                          "Registry.UnregisterConfigurable",
                                                          "Registry.UnregisterConfigurable",
                                                          "UpdateManager.Unsubscribe 0x4009000"}));
        events->Release();
        EXPECT_EQ(module.release(guest), 1);
        host.ClearValues();  // they may hold the module's objects
        EXPECT_EQ(host.Unbalanced(), std::vector<std::string>());
    }
    EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks);
    EXPECT_EQ(BIRQGP_Test_Faults(), 0u);
}

// The start-up information the system constants will read: not counted,
// a distinct answer per slot, refused when not offered.
TEST(StandinHost, StartUpInformation) {
    standin::ServiceHost host;
    void* got = nullptr;
    ASSERT_EQ(host.Host()->QueryInterface(IHostInitInfo::kIid, &got), 0);
    auto* info = static_cast<IHostInitInfo*>(got);
    uint32_t a = 0, b = 0;
    info->GetWordsA(&a, &b);
    uint32_t c = 0, d = 0;
    info->GetWordsB(&c, &d);
    uint8_t record[8] = {};
    info->GetRecord(record);
    const std::vector<uint32_t> answers = {info->GetEdition(), a, b, c, d, info->GetValue9(),
                                           info->GetValue10()};
    EXPECT_EQ(std::set<uint32_t>(answers.begin(), answers.end()).size(), answers.size());
    EXPECT_EQ(record[4], 1);
    host.OfferInterface(IHostInitInfo::kIid, false);
    got = nullptr;
    EXPECT_EQ(host.Host()->QueryInterface(IHostInitInfo::kIid, &got), TARV_E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(host.Unbalanced(), std::vector<std::string>());
}

}  // namespace
}  // namespace ctrlcfg
