// The guest object called by slot number, as the service host (built by
// another compiler) calls it: each slot does what its number stands for, so
// a reordered declaration fails here.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <tarv/agent/events.h>
#include <tarv/agent/notification.h>
#include <tarv/standins/guest_slots.h>
#include <tarv/standins/slot_call.h>

#include "guest_fixture.h"

namespace autodiag_test {
namespace {

using tarv_test::Slot;
using Calls = std::vector<std::string>;

template <class T>
std::vector<T> Pushed(const std::function<TarvResult(IList<T>*)>& fill, TarvResult expected) {
    Tarv::ListInPlace<T, 1> list;
    EXPECT_EQ(fill(&list), expected);
    std::vector<T> out;
    auto* it = list.Begin();
    ReleaseListIterator<T> hold(it);
    for (; it && !it->IsEnd(); it->Next()) out.push_back(*it->Get());
    return out;
}

class GuestSlotTest : public GuestTest {
protected:
    Calls Take() {
        Calls calls = host->Calls();
        host->ClearCalls();
        return calls;
    }
    // A counted view of the guest, by QueryInterface.
    void* View(ITarvGuest* guest, const TarvIid& iid) {
        void* out = nullptr;
        EXPECT_EQ(guest->QueryInterface(iid, &out), 0);
        return out;
    }
};

TEST_F(GuestSlotTest, LifeCycleSlotsOfTheGuest) {
    ITarvGuest* guest = NewGuest();
    EXPECT_TRUE((Slot<bool, ITarvHost*>(guest, 4, host->Host())));  // Initialize
    EXPECT_EQ(StateOf(guest), kGuestInitialized);
    Calls calls = Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Host.QueryInterface IConfigSubscription");

    EXPECT_FALSE((Slot<bool, uint32_t>(guest, 6, 0u))) << "Start: no catalog can be loaded";
    EXPECT_EQ(StateOf(guest), kGuestStarted);
    calls = Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Subscription.RegisterConfigurable 0x400B000");

    EXPECT_TRUE((Slot<bool>(guest, 7)));  // Stop
    EXPECT_EQ(StateOf(guest), kGuestInitialized);
    EXPECT_EQ(Take(), (Calls{"Host.GetService 0x4001000 INotificationService",
                             "Notification.UnregisterProvider",
                             "Host.GetService 0x4001000 INotificationService",
                             "Notification.UnregisterConsumer"}));

    EXPECT_TRUE((Slot<bool>(guest, 5)));  // Uninitialize
    EXPECT_EQ(StateOf(guest), kGuestCreated);
    EXPECT_TRUE((Slot<bool>(guest, 8)));  // Shutdown: the state only
    EXPECT_EQ(StateOf(guest), kGuestInitialized);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(module.release(guest), 1);
}

const standin::GuestAnswers kAnswers = {0x400B000u, nullptr, true, true};

TEST_F(GuestSlotTest, FixedAnswersOfTheGuestAndItsPluginInfo) {
    ITarvGuest* guest = NewGuest();
    standin::ExpectFixedAnswersBySlot(guest, kAnswers, kGuestCreated);
    EXPECT_EQ(CountOf(guest), 1) << "GetPluginInfo takes no reference";
    guest->Shutdown();
    standin::ExpectFixedAnswersBySlot(guest, kAnswers, kGuestInitialized);
    module.release(guest);
}

// Slot 3 of the guest and slot 0 of its plug-in information are the
// deleting destructor of the whole object: it gives back what it holds of
// the host and its memory.
TEST_F(GuestSlotTest, DeletingDestructorSlots) {
    for (bool throughInfo : {false, true}) {
        SCOPED_TRACE(throughInfo ? "ITarvPluginInfo slot 0" : "ITarvGuest slot 3");
        const int32_t blocks = BIRQGP_Test_LiveBlocks();
        ITarvGuest* guest = NewGuest();
        guest->Initialize(host->Host());
        EXPECT_FALSE(host->Unbalanced().empty()) << "the guest holds the host's interfaces";
        standin::DeleteBySlot(guest, throughInfo);
        ExpectHostBalanced();
        EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks);
        host->ClearValues();
    }
}

TEST_F(GuestSlotTest, ServiceEventsSlots) {
    ITarvGuest* guest = NewGuest();
    void* events = View(guest, ITarvServiceEvents::kIid);
    ASSERT_NE(events, nullptr);
    standin::ExpectGuestsCountedSlots(events, guest);

    host->ShipCatalog();  // a started manager: without one the worker would end at once
    guest->Initialize(host->Host());
    guest->Start(0);
    Slot<void>(events, 4);  // OnServiceStopping: no worker
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0);
    Slot<void>(events, 3);  // OnServiceStarted: the worker
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 1);
    guest->Stop();
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0);
    guest->Uninitialize();
    Slot<int32_t>(events, 1);
    module.release(guest);
    host->ClearValues();
}

TEST_F(GuestSlotTest, NotificationConsumerAndProviderSlots) {
    ITarvGuest* guest = NewGuest();
    void* consumer = View(guest, INotificationConsumer::kIid);
    void* provider = View(guest, INotificationProvider::kIid);
    ASSERT_TRUE(consumer && provider);
    standin::ExpectGuestsCountedSlots(consumer, guest);
    standin::ExpectGuestsCountedSlots(provider, guest);

    EXPECT_EQ((Slot<uint32_t>(consumer, 3)), 0x400B000u);  // GetId
    EXPECT_EQ(Pushed<uint32_t>(
                  [&](IList<uint32_t>* l) { return Slot<TarvResult, IList<uint32_t>*>(consumer, 4, l); }, 0),
              (std::vector<uint32_t>{0x700001u, 0x700003u}));  // GetConsumedIds
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t>(consumer, 5, 1u, 2u)), 0);  // Reserved5
    using Names = IList<const char16_t*>;
    const auto names = Pushed<const char16_t*>(
        [&](Names* l) { return Slot<TarvResult, uint32_t, Names*>(consumer, 6, 0x700003u, l); }, 0);
    ASSERT_EQ(names.size(), 1u) << "GetFieldNames";
    EXPECT_EQ(std::u16string(names[0]), u"command");
    INotification* n = host->NewNotification(0x700003u);
    const int32_t reads = host->NotificationIdReads();
    EXPECT_EQ((Slot<TarvResult, INotification*>(consumer, 7, n)), TARV_E_FAIL)
        << "OnNotification before Start: the gate is closed";
    EXPECT_EQ(host->NotificationIdReads(), reads);
    guest->Initialize(host->Host());
    guest->Start(0);
    Slot<TarvResult, INotification*>(consumer, 7, n);
    EXPECT_EQ(host->NotificationIdReads(), reads + 1) << "a handler inside the gate reads the id";
    n->Release();

    EXPECT_EQ((Slot<uint32_t>(provider, 3)), 0x400B000u);  // GetId
    EXPECT_EQ(Pushed<uint32_t>(
                  [&](IList<uint32_t>* l) { return Slot<TarvResult, IList<uint32_t>*>(provider, 4, l); }, 0),
              (std::vector<uint32_t>{0x700002u, 0x10000Du}));  // GetProvidedIds
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t>(provider, 5, 0x700002u, 0u)), 0);  // IsProvided
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t>(provider, 5, 0x700001u, 0u)), TARV_E_FAIL);
    EXPECT_EQ((Slot<TarvResult, uint32_t>(provider, 6, 0u)), 0);  // Reserved6

    guest->Stop();
    guest->Uninitialize();
    Slot<int32_t>(consumer, 1);
    Slot<int32_t>(provider, 1);
    module.release(guest);
    host->ClearValues();
}

TEST_F(GuestSlotTest, TimerEventSlot) {
    ITarvGuest* guest = NewGuest();
    void* sink = View(guest, ITarvTimerEvent::kIid);
    ASSERT_NE(sink, nullptr);
    standin::ExpectGuestsCountedSlots(sink, guest);
    EXPECT_EQ((Slot<TarvResult, uint32_t>(sink, 3, 1u)), TARV_E_FAIL) << "OnTimer before Start";
    guest->Initialize(host->Host());
    guest->Start(0);
    EXPECT_EQ((Slot<TarvResult, uint32_t>(sink, 3, 1u)), 0) << "OnTimer while started";
    guest->Stop();
    EXPECT_EQ((Slot<TarvResult, uint32_t>(sink, 3, 1u)), TARV_E_FAIL) << "OnTimer after Stop";
    guest->Uninitialize();
    Slot<int32_t>(sink, 1);
    module.release(guest);
    host->ClearValues();
}

}  // namespace
}  // namespace autodiag_test
