// The deliverable's guest object and data-file updater called by slot
// number, as the service host (built by another compiler) calls them: each
// slot does what its number stands for, so a reordered declaration fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarv/agent/guest.h>
#include <tarv/agent/update.h>
#include <tarv/framework/values.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/guest_slots.h>
#include <tarv/standins/service_host.h>
#include <tarv/standins/slot_call.h>

namespace ctrlcfg {
namespace {

using tarv_test::Slot;
using Calls = std::vector<std::string>;

const Calls kStopCalls = {"Registry.UnregisterConfigurable", "Registry.UnregisterConfigurable",
                          "Registry.UnregisterConfigurable", "UpdateManager.Unsubscribe 0x4009000"};

class GuestSlots : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string file = TARV_MODULE_FILE;
        ASSERT_TRUE(module.Load(std::u16string(file.begin(), file.end())));
        blocks = BIRQGP_Test_LiveBlocks();
        ASSERT_EQ(module.create(0, &guest), 1);
        ASSERT_NE(guest, nullptr);
    }
    void TearDown() override {
        if (guest != nullptr) {
            EXPECT_EQ(module.release(guest), 1);
        }
        host.ClearValues();
        EXPECT_EQ(host.Unbalanced(), Calls());
        EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks) << "every block of the module freed";
    }
    Calls Take() {
        Calls calls = host.Calls();
        host.ClearCalls();
        return calls;
    }
    uint32_t State() {
        ITarvPluginInfo* info = nullptr;
        uint32_t state = 0xFFFFFFFFu;
        if (guest->GetPluginInfo(&info)) info->GetState(&state);
        return state;
    }

    standin::GuestModule module;
    standin::ServiceHost host;
    ITarvGuest* guest = nullptr;
    int32_t blocks = 0;
};

TEST_F(GuestSlots, LifeCycleSlotsOfTheGuest) {
    EXPECT_TRUE((Slot<bool, ITarvHost*>(guest, 4, host.Host())));  // Initialize
    EXPECT_EQ(State(), 0u);
    Calls calls = Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Host.QueryInterface IConfigService");
    EXPECT_EQ(calls.back(), "ConfigService.GetRegistry");

    EXPECT_TRUE((Slot<bool, uint32_t>(guest, 6, 0u)));  // Start
    EXPECT_EQ(State(), 3u);
    EXPECT_EQ(Take(), (Calls{"Registry.RegisterConfigurable", "Registry.RegisterConfigurable",
                             "Registry.RegisterConfigurable", "Host.GetService 0x4001000 IConfigService",
                             "ConfigService.GetTransport", "ConfigService.GetRegistry",
                             "ConfigService.OpenContainer 0x4F09000 1000", "DataFile.Reload 0x80000403 0 values",
                             "Host.GetService 0x4001000 IUpdateManager",
                             "UpdateManager.Subscribe 0x4009000 updater 0x4009000"}));

    EXPECT_TRUE((Slot<bool>(guest, 7)));  // Stop
    EXPECT_EQ(State(), 2u);
    EXPECT_EQ(Take(), kStopCalls);

    EXPECT_TRUE((Slot<bool>(guest, 5)));  // Uninitialize
    EXPECT_EQ(State(), 1u);
    EXPECT_TRUE(Take().empty());
}

// Shutdown from the started state runs Stop and then Uninitialize.
TEST_F(GuestSlots, ShutdownSlot) {
    guest->Initialize(host.Host());
    guest->Start(0);
    host.ClearCalls();
    EXPECT_TRUE((Slot<bool>(guest, 8)));
    EXPECT_EQ(State(), 1u);
    EXPECT_EQ(Take(), kStopCalls);
}

TEST_F(GuestSlots, FixedAnswersOfTheGuestAndItsPluginInfo) {
    const standin::GuestAnswers answers = {0x4009000u, u"ModCtrlCfg", false, false};
    guest->Initialize(host.Host());
    standin::ExpectFixedAnswersBySlot(guest, answers, 0u);
    guest->Start(0);
    standin::ExpectFixedAnswersBySlot(guest, answers, 3u);
    guest->Stop();
    guest->Uninitialize();
}

// Slot 3 of the guest and slot 0 of its plug-in information are the
// deleting destructor of the whole object: it gives back what it holds.
TEST_F(GuestSlots, DeletingDestructorSlots) {
    for (bool throughInfo : {false, true}) {
        SCOPED_TRACE(throughInfo ? "ITarvPluginInfo slot 0" : "ITarvGuest slot 3");
        if (guest == nullptr) {
            ASSERT_EQ(module.create(0, &guest), 1);
        }
        guest->Initialize(host.Host());
        EXPECT_FALSE(host.Unbalanced().empty()) << "the guest holds the host's stores";
        standin::DeleteBySlot(guest, throughInfo);
        guest = nullptr;
        EXPECT_EQ(host.Unbalanced(), Calls());
        EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks);
    }
}

TEST_F(GuestSlots, ServiceEventsSlots) {
    host.PutValue(0, 0x4009015u, new CSimpleSerializable<std::u16string>(u"text"));
    void* events = nullptr;
    ASSERT_EQ(guest->QueryInterface(ITarvServiceEvents::kIid, &events), 0);
    standin::ExpectGuestsCountedSlots(events, guest);

    guest->Initialize(host.Host());
    guest->Start(0);
    host.ClearCalls();
    Slot<void>(events, 4);  // OnServiceStopping: nothing
    EXPECT_TRUE(Take().empty());
    Slot<void>(events, 3);  // OnServiceStarted: the republication
    Calls writes;
    for (const std::string& call : Take()) {
        if (call.rfind("Transport.", 0) == 0) writes.push_back(call);
    }
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0], "Transport.BeginTransaction -2");
    EXPECT_EQ(writes[2], "Transport.Write -2 0x4009015");
    guest->Stop();
    guest->Uninitialize();
    Slot<int32_t>(events, 1);
}

// The data-file updater, as the update manager holds it after Start.
TEST_F(GuestSlots, UpdateableSlots) {
    guest->Initialize(host.Host());
    guest->Start(0);
    void* updater = host.Subscribed(0x4009000u);
    ASSERT_NE(updater, nullptr);
    const int32_t count = Slot<int32_t>(updater, 0);  // AddRef
    EXPECT_EQ((Slot<int32_t>(updater, 1)), count - 1);  // Release
    void* view = nullptr;
    EXPECT_EQ((Slot<TarvResult, TarvIid, void**>(updater, 2, IUpdateable::kIid, &view)), 0);
    EXPECT_EQ(view, updater);
    Slot<int32_t>(updater, 1);

    EXPECT_EQ((Slot<uint32_t>(updater, 3)), 0x4009000u);  // GetId
    EXPECT_EQ((Slot<TarvResult, void*>(updater, 4, nullptr)), TARV_E_FAIL)
        << "GetSubscriptions of a null list";
    EXPECT_EQ((Slot<TarvResult, uint32_t>(updater, 5, 0u)), TARV_E_FAIL);  // Reserved5
    struct Accepted {
        uint32_t component, kind;
        TarvResult answer;
    };
    for (const Accepted& a : {Accepted{0x4009000u, 1u, 0}, Accepted{0x4009000u, 2u, TARV_E_FAIL},
                              Accepted{0x4009800u, 1u, TARV_E_FAIL}}) {
        EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t>(updater, 6, a.component, a.kind)), a.answer)
            << "Accepts " << a.component << " " << a.kind;
    }
    Slot<void, uint32_t, uint32_t>(updater, 7, 0u, 0u);  // Reserved7, no effect
    Slot<void, uint32_t, uint32_t>(updater, 8, 0u, 0u);  // Reserved8, no effect
    EXPECT_EQ((Slot<uint32_t>(updater, 3)), 0x4009000u);
    guest->Stop();
    EXPECT_EQ(host.Subscribed(0x4009000u), nullptr);
    guest->Uninitialize();
}

// The updater's other two views, as the update system calls them: the file
// it follows with the version and date it holds, and the delivery.
TEST_F(GuestSlots, FileSubscriptionAndUpdateMasterSlots) {
    host.PutValue(0, 0x4009002u, new CSimpleSerializable<std::u16string>(u"0102030405"));
    host.PutValue(0, 0x4009001u, new CSimpleSerializable<std::u16string>(u"20230610083000"));
    guest->Initialize(host.Host());
    guest->Start(0);
    void* updater = host.Subscribed(0x4009000u);
    ASSERT_NE(updater, nullptr);

    void* subscription = nullptr;
    ASSERT_EQ((Slot<TarvResult, TarvIid, void**>(updater, 2, IUpdateFileSubscription::kIid, &subscription)), 0);
    EXPECT_EQ((Slot<uint32_t>(subscription, 3)), 0x1000000fu);  // GetSubscriptionId
    const char16_t* name = Slot<const char16_t*>(subscription, 4);  // GetFileName
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"04F09000.dat");
    EXPECT_EQ((Slot<int64_t>(subscription, 5)), 1686385800);  // GetFileTime
    uint32_t version[4] = {};
    Slot<void, uint32_t*>(subscription, 6, version);  // GetFileVersion
    EXPECT_EQ(std::vector<uint32_t>(version, version + 4), (std::vector<uint32_t>{1, 2, 3, 405}));
    EXPECT_EQ((Slot<uint32_t>(subscription, 7)), 1u);  // QueryFlag7
    EXPECT_EQ((Slot<uint32_t>(subscription, 8)), 1u);  // QueryFlag8
    Slot<int32_t>(subscription, 1);

    void* master = nullptr;
    ASSERT_EQ((Slot<TarvResult, TarvIid, void**>(updater, 2, IUpdateMaster::kIid, &master)), 0);
    uint32_t out = 5;
    EXPECT_EQ((Slot<TarvResult, uint32_t, const char16_t*, uint32_t*>(master, 3, 0x10000010u, u"x.dat", &out)),
              TARV_E_INVALIDARG);  // ApplyUpdate of another subscription
    EXPECT_EQ(out, 5u) << "untouched";
    EXPECT_EQ((Slot<TarvResult, uint32_t, const char16_t*, uint32_t*>(master, 3, 0x1000000fu,
                                                                 u"C:\\tarv-nowhere\\none.dat", &out)),
              TARV_E_FAIL)
        << "a file that is not there";
    EXPECT_EQ(out, 0u);
    // GetVersion reads the items again.
    host.PutValue(0, 0x4009002u, new CSimpleSerializable<std::u16string>(u"0901"));
    host.PutValue(0, 0x4009001u, new CSimpleSerializable<std::u16string>(u"19700101000100"));
    int64_t time = 0;
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t*, int64_t*>(master, 4, 0x10000010u, version, &time)), TARV_E_FAIL);
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t*, int64_t*>(master, 4, 0x1000000fu, version, &time)), 0);
    EXPECT_EQ(std::vector<uint32_t>(version, version + 4), (std::vector<uint32_t>{9, 1, 0, 405}));
    EXPECT_EQ(time, 60);
    Slot<int32_t>(master, 1);
    guest->Stop();
    guest->Uninitialize();
}

}  // namespace
}  // namespace ctrlcfg
