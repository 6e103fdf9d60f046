// The guest-module contract as the service host sees it: exports, the
// contract's answers and the QueryInterface table.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <tarv/sim/trace.h>
#endif

#include <tarv/agent/events.h>
#include <tarv/agent/notification.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/framework/config.h>
#include <tarv/platform/sync.h>

#include "guest_fixture.h"
#include "trace_records.h"

namespace autodiag_test {
namespace {

using ExportTest = GuestTest;

TEST_F(ExportTest, EachCreateGivesANewObjectWithCountOneAndStateOne) {
    ITarvGuest* first = NewGuest();
    ITarvGuest* second = NewGuest();
    ASSERT_NE(first, second);
    for (ITarvGuest* guest : {first, second}) {
        EXPECT_EQ(CountOf(guest), 1);
        EXPECT_EQ(StateOf(guest), kGuestCreated);
    }
    EXPECT_EQ(module.release(first), 1);
    EXPECT_EQ(module.release(second), 1);
    EXPECT_EQ(module.release(nullptr), 0);
}

TEST_F(ExportTest, EntryPointAnnouncesTheModuleToBirqgp) {
    // The fixture loaded the module after resetting the counters.
    module.Unload();
    BIRQGP_Test_Reset();
    ASSERT_TRUE(module.Load(Widen(TARV_MODULE_PATH)));
    EXPECT_GE(BIRQGP_Test_InitializeCalls(), 1u);
    EXPECT_EQ(std::u16string(BIRQGP_Test_LastModuleName()), u"XAVOModDovaz.dll");
    EXPECT_GT(BIRQGP_Test_Allocations(), 0u) << "loading sets up the module's factory";
    EXPECT_EQ(BIRQGP_Test_AllocationsBeforeInitialize(), 0u)
        << "the module allocated before its entry point announced it";
#if !defined(_WIN32)
    EXPECT_TRUE(sim::TraceRegistered()) << "attach registers the trace provider";
    module.Unload();
    EXPECT_FALSE(sim::TraceRegistered()) << "detach unregisters it";
    const auto attached =
        tarv_module_test::Traced(plat::kTraceLevelInformation, 1, {u"attached XAVOModDovaz.dll"});
    const auto detached =
        tarv_module_test::Traced(plat::kTraceLevelInformation, 2, {u"detached XAVOModDovaz.dll"});
    ASSERT_FALSE(attached.empty()) << "attach traces once the provider is registered";
    ASSERT_FALSE(detached.empty()) << "detach traces before the provider goes";
    EXPECT_TRUE(attached.back().messageGuid == detached.back().messageGuid);
#endif
}

TEST_F(ExportTest, StatusExportAndGetLastErrorCodeAnswerTheThreadsLastError) {
    ITarvGuest* guest = NewGuest();
    ITarvPluginInfo* info = nullptr;
    ASSERT_TRUE(guest->GetPluginInfo(&info));
    plat::SetLastError(1234);
    EXPECT_EQ(module.status(), 1234);
    plat::SetLastError(87);
    EXPECT_EQ(guest->GetLastErrorCode(), 87u);
    plat::SetLastError(5);
    EXPECT_EQ(info->GetLastErrorCode(), 5u);
    module.release(guest);
}

TEST_F(ExportTest, CreateWithoutMemoryAnswersZeroAndHandsOutNothing) {
    ITarvGuest* guest = reinterpret_cast<ITarvGuest*>(0x1);
    BIRQGP_Test_FailAllocation(1);
    EXPECT_EQ(module.create(0, &guest), 0);
    EXPECT_EQ(guest, nullptr);
}

TEST_F(ExportTest, TheModulesAllocatorStaysInsideTheModule) {
    const uint32_t before = BIRQGP_Test_Allocations();
    auto* mine = new std::vector<int>(1000);
    EXPECT_EQ(BIRQGP_Test_Allocations(), before) << "the loader's heap went through BIRQGP";
    delete mine;
    ITarvGuest* guest = NewGuest();
    EXPECT_GT(BIRQGP_Test_Allocations(), before);
    module.release(guest);
}

using ContractTest = GuestTest;

TEST_F(ContractTest, FixedAnswersOfTheGuestAndItsPluginInfo) {
    ITarvGuest* guest = NewGuest();
    ITarvPluginInfo* info = nullptr;
    ASSERT_TRUE(guest->GetPluginInfo(&info));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(CountOf(guest), 1) << "GetPluginInfo takes no reference";
    EXPECT_EQ(guest->GetModuleName(), nullptr);
    EXPECT_EQ(guest->GetModuleId(), 0x400B000u);
    EXPECT_EQ(info->GetModuleId(), 0x400B000u);
    EXPECT_TRUE(guest->QueryFlag10(0));
    EXPECT_TRUE(info->QueryFlag1(7));
    EXPECT_TRUE(info->QueryFlag2(7));
    EXPECT_TRUE(info->QueryFlag4(7));
    module.release(guest);
}

TEST_F(ContractTest, ShutdownChangesOnlyTheState) {
    ITarvGuest* guest = NewGuest();
    EXPECT_TRUE(guest->Shutdown());
    EXPECT_EQ(StateOf(guest), kGuestInitialized);
    EXPECT_TRUE(host->Calls().empty());
    guest->Initialize(host->Host());
    ASSERT_FALSE(guest->Start(0));
    host->ClearCalls();
    EXPECT_TRUE(guest->Shutdown());
    EXPECT_EQ(StateOf(guest), kGuestInitialized);
    EXPECT_TRUE(host->Calls().empty()) << "Shutdown neither stops nor uninitialises";
    guest->Stop();
    guest->Uninitialize();
    module.release(guest);
    ExpectHostBalanced();
}

struct Answered {
    const char* name;
    TarvIid iid;
};
const Answered kAnswered[] = {
    {"ITarvProcessMessage", ITarvProcessMessage::kIid},
    {"ITarvGuest", ITarvGuest::kIid},
    {"INotificationConsumer", INotificationConsumer::kIid},
    {"INotificationProvider", INotificationProvider::kIid},
    {"IDiagnosticManager", IDiagnosticManager::kIid},
    {"ITarvServiceEvents", ITarvServiceEvents::kIid},
    {"ITarvTimerEvent", ITarvTimerEvent::kIid},
    {"IConfigurable", IConfigurable::kIid},
    {"IItemConfigConcerned", IItemConfigConcerned::kIid},
};

TEST_F(ContractTest, EveryAnsweredViewIsCountedAndLeadsBackToTheSameObject) {
    ITarvGuest* guest = NewGuest();
    for (const Answered& a : kAnswered) {
        SCOPED_TRACE(a.name);
        void* view = nullptr;
        ASSERT_EQ(guest->QueryInterface(a.iid, &view), 0);
        ASSERT_NE(view, nullptr);
        auto* counted = static_cast<ITarvInterface*>(view);
        EXPECT_EQ(CountOf(guest), 2) << "the answer carries a reference";
        // From this view, every other answered id again, on one count.
        for (const Answered& b : kAnswered) {
            void* again = nullptr;
            ASSERT_EQ(counted->QueryInterface(b.iid, &again), 0) << b.name;
            EXPECT_EQ(CountOf(guest), 3);
            static_cast<ITarvInterface*>(again)->Release();
        }
        void* back = nullptr;
        ASSERT_EQ(counted->QueryInterface(ITarvGuest::kIid, &back), 0);
        EXPECT_EQ(back, guest);
        static_cast<ITarvGuest*>(back)->Release();
        counted->Release();
        EXPECT_EQ(CountOf(guest), 1);
    }
    module.release(guest);
}

TEST_F(ContractTest, ViewsAreTheBasesOfOneObjectInSlotOrder) {
    ITarvGuest* guest = NewGuest();
    // The primary view is the object's start; the guest view follows it.
    void* primary = nullptr;
    ASSERT_EQ(guest->QueryInterface(ITarvProcessMessage::kIid, &primary), 0);
    EXPECT_EQ(static_cast<char*>(static_cast<void*>(guest)) - static_cast<char*>(primary),
              static_cast<ptrdiff_t>(sizeof(void*)));
    static_cast<ITarvInterface*>(primary)->Release();
    // The consumer and the provider answer through their own slots.
    void* consumer = nullptr;
    void* provider = nullptr;
    ASSERT_EQ(guest->QueryInterface(INotificationConsumer::kIid, &consumer), 0);
    ASSERT_EQ(guest->QueryInterface(INotificationProvider::kIid, &provider), 0);
    EXPECT_EQ(static_cast<INotificationConsumer*>(consumer)->GetId(), 0x400B000u);
    EXPECT_EQ(static_cast<INotificationProvider*>(provider)->IsProvided(0x700002, 0), 0);
    EXPECT_EQ(static_cast<INotificationProvider*>(provider)->IsProvided(0x10000D, 0), TARV_E_FAIL);
    static_cast<ITarvInterface*>(consumer)->Release();
    static_cast<ITarvInterface*>(provider)->Release();
    module.release(guest);
}

TEST_F(ContractTest, RefusedIdsAndNullOutAreCheckedInTheContractsOrder) {
    ITarvGuest* guest = NewGuest();
    const TarvIid refused[] = {ITarvPluginInfo::kIid, ITarvSystemEventHandler::kIid,
                               ITarvInterface::kIid, ITarvHost::kIid,
                               {0x12345678u, 0, 0, 0}};
    for (const TarvIid& iid : refused) {
        void* out = reinterpret_cast<void*>(0x5A5A);
        EXPECT_EQ(guest->QueryInterface(iid, &out), TARV_E_NOINTERFACE);
        EXPECT_EQ(out, reinterpret_cast<void*>(0x5A5A)) << "out must stay untouched";
        EXPECT_EQ(guest->QueryInterface(iid, nullptr), TARV_E_NOINTERFACE)
            << "the id is tested before the out pointer";
    }
    for (const Answered& a : kAnswered) {
        EXPECT_EQ(guest->QueryInterface(a.iid, nullptr), TARV_E_INVALIDARG) << a.name;
    }
    EXPECT_EQ(CountOf(guest), 1);
    module.release(guest);
}

TEST_F(ContractTest, NotificationDeclarationsOfConsumerAndProvider) {
    ITarvGuest* guest = NewGuest();
    void* got = nullptr;
    ASSERT_EQ(guest->QueryInterface(INotificationConsumer::kIid, &got), 0);
    auto* consumer = static_cast<INotificationConsumer*>(got);
    ASSERT_EQ(guest->QueryInterface(INotificationProvider::kIid, &got), 0);
    auto* provider = static_cast<INotificationProvider*>(got);

    auto ids = [](auto fill) {
        Tarv::ListInPlace<uint32_t, 1> list;
        std::vector<uint32_t> out;
        EXPECT_EQ(fill(&list), 0);
        auto* it = list.Begin();
        ReleaseListIterator<uint32_t> hold(it);
        for (; it && !it->IsEnd(); it->Next()) out.push_back(*it->Get());
        return out;
    };
    EXPECT_EQ(ids([&](IList<uint32_t>* l) { return consumer->GetConsumedIds(l); }),
              (std::vector<uint32_t>{0x700001, 0x700003}));
    EXPECT_EQ(ids([&](IList<uint32_t>* l) { return provider->GetProvidedIds(l); }),
              (std::vector<uint32_t>{0x700002, 0x10000D}));

    auto names = [&](uint32_t id, TarvResult expected) {
        Tarv::ListInPlace<const char16_t*, 1> list;
        std::vector<std::u16string> out;
        EXPECT_EQ(consumer->GetFieldNames(id, &list), expected);
        auto* it = list.Begin();
        ReleaseListIterator<const char16_t*> hold(it);
        for (; it && !it->IsEnd(); it->Next()) out.push_back(*it->Get());
        return out;
    };
    EXPECT_EQ(names(0x700001, 0),
              (std::vector<std::u16string>{u"ItemList[].ItemId", u"ItemList[].ErrorId",
                                           u"ItemList[].ExtendedInfo"}));
    EXPECT_EQ(names(0x700003, 0), (std::vector<std::u16string>{u"command"}));
    EXPECT_TRUE(names(0x700002, TARV_E_FAIL).empty());
    consumer->Release();
    provider->Release();
    module.release(guest);
}

}  // namespace
}  // namespace autodiag_test
