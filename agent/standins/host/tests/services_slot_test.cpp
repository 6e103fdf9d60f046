// The host object, its start-up information and the notification,
// system-event, timer and update services called by slot number, and the
// callbacks a guest offers them: each slot does what its number stands for,
// so a reordered declaration fails here.
#include <gtest/gtest.h>

#include <tarv/agent/events.h>
#include <tarv/agent/host_init.h>
#include <tarv/agent/notification.h>
#include <tarv/agent/update.h>
#include <tarv/framework/config.h>

#include "slot_fixture.h"

namespace standin_test {
namespace {

// What a guest's callback object was asked, AddRef and Release aside.
struct Recorder {
    // Text of the calls in the order they came, compared as a whole by the tests.
    Calls calls;
    TarvRefCount count;
    // The interface and Recorder are sibling bases, so a method here cannot override the
    // interface's AddRef. RECORDER_COUNTED puts the overrides in the derived class and forwards to
    // these two.
    int32_t AddRefImpl() { return count.Increment(); }
    int32_t ReleaseImpl() { return count.Decrement(); }  // lives on the test's stack
};

// For classes that derive from both a counted interface and Recorder. QueryInterface refuses every
// iid, so a host has to work with the interface pointer it was given.
#define RECORDER_COUNTED                                                        \
    int32_t AddRef() override { return AddRefImpl(); }                          \
    int32_t Release() override { return ReleaseImpl(); }                        \
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }

// Methods with no effect to record return small distinct numbers, so a call that reached the wrong
// one would show in its result.
class Consumer final : public INotificationConsumer, public Recorder {
public:
    RECORDER_COUNTED
    uint32_t GetId() override { return 0x4055000u; }
    // Lists just 0x700002, the id the test later creates and sends, so the host finds this
    // consumer for it.
    TarvResult GetConsumedIds(IList<uint32_t>* sink) override {
        calls.push_back("GetConsumedIds");
        uint32_t id = 0x700002u;
        sink->PushBack(&id);
        return 0;
    }
    TarvResult Reserved5(uint32_t, uint32_t) override { return 5; }
    TarvResult GetFieldNames(uint32_t, IList<const char16_t*>*) override { return 6; }
    // Reads the id through the notification's own GetId, which the host counts, and writes it in
    // decimal: 0x700002 becomes "OnNotification 7340034".
    TarvResult OnNotification(INotification* n) override {
        calls.push_back("OnNotification " + std::to_string(n->GetId()));
        return 7;
    }
};

// Records no calls: the test checks only that the host registers it, unregisters it and gives its
// reference back.
class Provider final : public INotificationProvider, public Recorder {
public:
    RECORDER_COUNTED
    uint32_t GetId() override { return 0x4055000u; }
    TarvResult GetProvidedIds(IList<uint32_t>*) override { return 4; }
    TarvResult IsProvided(uint32_t, uint32_t) override { return 5; }
    TarvResult Reserved6(uint32_t) override { return 6; }
};

// Keeps its own call list instead of deriving from Recorder, because there is no reference count
// to carry.
class Handler final : public ITarvSystemEventHandler {
public:
    void OnSystemEvent(uint32_t id) override { calls.push_back("OnSystemEvent " + std::to_string(id)); }
    void Reserved1(uint32_t, uint32_t) override { calls.push_back("Reserved1"); }
    Calls calls;
};

// Records the id given to CreateTimer, not the interval, so a timer created with 1 yields "OnTimer
// 1" whatever time it was started with.
class Sink final : public ITarvTimerEvent, public Recorder {
public:
    RECORDER_COUNTED
    TarvResult OnTimer(uint32_t id) override {
        calls.push_back("OnTimer " + std::to_string(id));
        return 0;
    }
};

// GetSubscriptions, Reserved5 and Accepts return their own slot numbers, 4 to 6. The two void
// methods have no result to tell them apart, so they record their names instead.
class Updateable final : public IUpdateable, public Recorder {
public:
    RECORDER_COUNTED
    uint32_t GetId() override { return 0x4055000u; }
    TarvResult GetSubscriptions(IList<ITarvInterface*>*) override { return 4; }
    TarvResult Reserved5(uint32_t) override { return 5; }
    TarvResult Accepts(uint32_t, uint32_t) override { return 6; }
    void Reserved7(uint32_t, uint32_t) override { calls.push_back("Reserved7"); }
    void Reserved8(uint32_t, uint32_t) override { calls.push_back("Reserved8"); }
};

using ServiceSlots = HostSlots;

// Which service answers which request: the host's table of services.
TEST_F(ServiceSlots, TheHostObjectFindsEachServiceWhereItIsOffered) {
    // The call text serves twice: as the log line the host must write and as the trace label when
    // a row fails.
    struct ByService {
        uint32_t component;
        TarvIid iid;
        const char* call;
        bool answered;
    };
    // INotificationService and ISystemEventService appear under both components, answered under
    // one and refused under the other, which shows that a service is bound to its component and
    // not just to its iid.
    const ByService byService[] = {
        {COMPONENT_HOST_SERVICES, INotificationService::kIid,
         "Host.GetService 0x4001000 INotificationService", true},
        {COMPONENT_HOST_SERVICES, ITimerService::kIid, "Host.GetService 0x4001000 ITimerService", true},
        {COMPONENT_HOST_SERVICES, IConfigTransport::kIid,
         "Host.GetService 0x4001000 IConfigTransport", true},
        {COMPONENT_HOST_SERVICES, IConfigService::kIid, "Host.GetService 0x4001000 IConfigService",
         true},
        {COMPONENT_HOST_SERVICES, IUpdateManager::kIid, "Host.GetService 0x4001000 IUpdateManager",
         true},
        {COMPONENT_SYSTEM_EVENTS, ISystemEventService::kIid,
         "Host.GetService 0x4008000 ISystemEventService", true},
        {COMPONENT_SYSTEM_EVENTS, INotificationService::kIid,
         "Host.GetService 0x4008000 INotificationService", false},
        {COMPONENT_HOST_SERVICES, ISystemEventService::kIid,
         "Host.GetService 0x4001000 ISystemEventService", false},
        {COMPONENT_HOST_SERVICES, IConfigSubscription::kIid,
         "Host.GetService 0x4001000 IConfigSubscription", false},
        {COMPONENT_HOST_SERVICES, IConfigRegistry::kIid, "Host.GetService 0x4001000 IConfigRegistry",
         false},
        {COMPONENT_HOST_SERVICES, IResourceProvider::kIid,
         "Host.GetService 0x4001000 IResourceProvider", false},
        {0, IConfigSubscription::kIid, "Host.GetService 0x0 IConfigSubscription", false},
        {0, IResourceProvider::kIid, "Host.GetService 0x0 IResourceProvider", false},
    };
    for (const ByService& b : byService) {
        SCOPED_TRACE(b.call);
        // Starts as a non-null value so that the null check on a refused row proves the host wrote
        // null, not that the variable was left alone.
        void* out = reinterpret_cast<void*>(1);
        // Slot's type list gives the return type and then the parameter types. A slot number says
        // nothing about the signature, so each list has to spell it out in full.
        const TarvResult r = Slot<TarvResult, uint32_t, TarvIid, void**>(host.Host(), 3, b.component,
                                                                           b.iid, &out);
        // A refused request is logged like an answered one. Take also empties the log, so each row
        // sees its own line alone.
        EXPECT_EQ(Take(), Calls{b.call});
        if (b.answered) {
            EXPECT_EQ(r, 0);
            // Is gives back the reference it takes itself, so the one from GetService is still
            // open and must be released, or the balance check in TearDown fails.
            EXPECT_TRUE(Is(out, b.iid));
            Release(out);
        } else {
            EXPECT_EQ(r, TARV_E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
        }
    }

    struct ByQuery {
        TarvIid iid;
        bool answered;
    };
    // Read with the table above: IConfigSubscription is found by query but not by GetService,
    // INotificationService and IUpdateManager the other way round, and IConfigTransport by both.
    const ByQuery byQuery[] = {
        {ITarvHost::kIid, true},
        {IConfigService::kIid, true},
        {IConfigSubscription::kIid, true},
        {IConfigTransport::kIid, true},
        {IResourceProvider::kIid, false},  // until a test offers it
        {IConfigRegistry::kIid, false},
        {INotificationService::kIid, false},
        {IUpdateManager::kIid, false},
    };
    for (const ByQuery& q : byQuery) {
        SCOPED_TRACE(standin::IidName(q.iid));
        void* out = nullptr;
        const TarvResult r = Slot<TarvResult, TarvIid, void**>(host.Host(), 2, q.iid, &out);
        EXPECT_EQ(Take(), Calls{"Host.QueryInterface " + standin::IidName(q.iid)});
        EXPECT_EQ(r, q.answered ? 0 : TARV_E_NOINTERFACE);
        // Is returns false for null, so this one comparison covers the answered and the refused
        // rows.
        EXPECT_EQ(Is(out, q.iid), q.answered);
        if (out) Release(out);
        host.ClearCalls();
    }
    // Turns on an interface that was refused in the table, so the same query now succeeds.
    host.OfferInterface(IResourceProvider::kIid, true);
    void* resources = Queried(IResourceProvider::kIid);
    EXPECT_TRUE(Is(resources, IResourceProvider::kIid));
    Release(resources);
    // The reverse case: the transport answered in the table, is withdrawn from QueryInterface, and
    // must still come from GetService.
    host.OfferInterface(IConfigTransport::kIid, false);
    void* out = nullptr;
    EXPECT_EQ((Slot<TarvResult, TarvIid, void**>(host.Host(), 2, IConfigTransport::kIid, &out)),
              TARV_E_NOINTERFACE);
    void* transport = Service(COMPONENT_HOST_SERVICES, IConfigTransport::kIid);
    EXPECT_TRUE(Is(transport, IConfigTransport::kIid))
        << "GetService does not depend on what QueryInterface offers";
    Release(transport);
    host.ClearCalls();
}

// The expected numbers differ for each slot and each output, so swapped slots or swapped pointers
// show. They work out as 0x1000 plus sixteen times the slot, plus 1 or 2 for a pair: slot 2 gives
// 0x1021 and 0x1022, slot 10 gives 0x10A0.
TEST_F(ServiceSlots, StartUpInformationAnswersEachSlotWithItsOwnValue) {
    // This object has no reference count: its slots 0 and 1 are GetEdition and GetWordsA. The
    // fixture's Release calls slot 1, so it must not be used on info.
    void* info = nullptr;
    ASSERT_EQ((Slot<TarvResult, TarvIid, void**>(host.Host(), 2, IHostInitInfo::kIid, &info)), 0);
    host.ClearCalls();
    EXPECT_EQ((Slot<uint32_t>(info, 0)), 0x1000u);  // GetEdition
    uint32_t a = 0, b = 0;
    Slot<void, uint32_t*, uint32_t*>(info, 1, &a, &b);  // GetWordsA
    EXPECT_EQ(a, 0x1011u);
    EXPECT_EQ(b, 0x1012u);
    // Reuses a and b, which still hold the values of GetWordsA, so a slot 2 that wrote nothing
    // would fail the checks below.
    Slot<void, uint32_t*, uint32_t*>(info, 2, &a, &b);  // GetWordsB
    EXPECT_EQ(a, 0x1021u);
    EXPECT_EQ(b, 0x1022u);
    uint8_t record[8] = {};
    Slot<void, uint8_t*>(info, 3, record);  // GetRecord
    EXPECT_EQ(record[0], 0xA0);
    EXPECT_EQ(record[4], 1) << "byte 4 is the flag";
    for (int slot = 4; slot <= 8; ++slot) Slot<void>(info, slot);  // the host's, no effect
    EXPECT_EQ((Slot<uint32_t>(info, 9)), 0x1090u);
    EXPECT_EQ((Slot<uint32_t>(info, 10)), 0x10A0u);
}

TEST_F(ServiceSlots, NotificationServiceAndItsNotifications) {
    void* service = Service(COMPONENT_HOST_SERVICES, INotificationService::kIid);
    ASSERT_TRUE(Is(service, INotificationService::kIid));
    Consumer consumer;
    Provider provider;
    // Naming the interface in the type list converts the Consumer pointer to its interface part
    // before the call, which is the pointer the host must hold.
    EXPECT_EQ((Slot<TarvResult, INotificationConsumer*>(service, 3, &consumer)), 0);
    EXPECT_EQ((Slot<TarvResult, INotificationProvider*>(service, 5, &provider)), 0);
    EXPECT_EQ(Take(), (Calls{"Notification.RegisterConsumer", "Notification.RegisterProvider"}));
    EXPECT_EQ(host.Consumers(), 1);
    EXPECT_EQ(host.Providers(), 1);

    // The caller owns the reference this returns and gives it up through slot 1 further down.
    void* n = Slot<void*, uint32_t, uint32_t, uint32_t, uint32_t>(service, 7, 0x700002u, 0x400B000u,
                                                                  0u, 0u);  // CreateNotification
    EXPECT_EQ(Take(), Calls{"Notification.CreateNotification 0x700002 0x400B000"});
    ASSERT_TRUE(Is(n, INotification::kIid));
    // Starts false, so the true expected below must have been written by the host.
    bool has = false;
    EXPECT_EQ((Slot<TarvResult, void*, bool*>(service, 8, n, &has)), 0);  // HasConsumers
    EXPECT_TRUE(has);
    EXPECT_EQ((Slot<TarvResult, void*>(service, 9, n)), 0);  // Send
    EXPECT_EQ(Take(), (Calls{"Notification.HasConsumers", "Notification.Send 0x700002"}));
    EXPECT_EQ(host.Sent(), std::vector<uint32_t>{0x700002u});
    // The host has asked for the consumed ids twice by the time the notification is delivered. The
    // id is in decimal here, while the host's own log lines use hex.
    EXPECT_EQ(consumer.calls, (Calls{"GetConsumedIds", "GetConsumedIds",
                                     "OnNotification " + std::to_string(0x700002u)}));

    // The notification's own slots.
    const int32_t reads = host.NotificationIdReads();
    EXPECT_EQ((Slot<uint32_t>(n, 3)), 0x700002u);  // GetId
    // Compared with a value read just before, because the consumer's OnNotification has already
    // read the id once.
    EXPECT_EQ(host.NotificationIdReads(), reads + 1);
    int32_t number = 48;
    // Kind, size in bytes and a pointer to the data; 4 is the size of the int32_t that holds 48.
    NotificationValue in{kNotificationInt32, 4, &number};
    EXPECT_EQ((Slot<TarvResult, const char16_t*, const NotificationValue*>(n, 4, u"ErrorId", &in)),
              0);  // SetValue
    NotificationValue out{};
    EXPECT_EQ((Slot<TarvResult, const char16_t*, NotificationValue*>(n, 5, u"ErrorId", &out)),
              0);  // GetValue: a copy to give back
    EXPECT_EQ(out.kind, kNotificationInt32);
    EXPECT_EQ(out.size, 4u);
    // An ASSERT, since the next line reads through the pointer.
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(out.data), 48);
    // The copy from GetValue goes back through the notification that made it, which also clears
    // the pointer.
    Slot<void, NotificationValue*>(n, 6, &out);  // FreeValue
    EXPECT_EQ(out.data, nullptr);
    int32_t read = 0;
    // Starts as the byte size of read and is passed by pointer, so it is checked again after the
    // call.
    uint32_t size = 4;
    EXPECT_EQ((Slot<TarvResult, const char16_t*, void*, uint32_t*>(n, 7, u"ErrorId", &read, &size)),
              0);  // GetInt
    EXPECT_EQ(read, 48);
    EXPECT_EQ(size, 4u);
    // Release returns the references left, so 0 means that neither the host nor the consumer kept
    // one. The pointer n is dead from here on.
    EXPECT_EQ((Slot<int32_t>(n, 1)), 0) << "the creator held the only reference";

    // Unregistering takes the same interface pointer that was registered, not an id.
    EXPECT_EQ((Slot<TarvResult, INotificationProvider*>(service, 6, &provider)), 0);
    EXPECT_EQ((Slot<TarvResult, INotificationConsumer*>(service, 4, &consumer)), 0);
    EXPECT_EQ(Take(), (Calls{"Notification.UnregisterProvider", "Notification.UnregisterConsumer"}));
    EXPECT_EQ(host.Consumers(), 0);
    EXPECT_EQ(host.Providers(), 0);
    // Back at 1, the host holds neither object. That matters because both live on this function's
    // stack while the host belongs to the fixture and outlives them.
    EXPECT_EQ(consumer.count.Value(), 1);
    EXPECT_EQ(provider.count.Value(), 1);
    Release(service);
}

TEST_F(ServiceSlots, SystemEventServiceAndItsRegistration) {
    void* service = Service(COMPONENT_SYSTEM_EVENTS, ISystemEventService::kIid);
    ASSERT_TRUE(Is(service, ISystemEventService::kIid));
    // A registration has Register in slot 0 and Unregister in slot 1, so it is not counted. It
    // goes back through the service's slot 4; the fixture's Release would call Unregister on it.
    void* registration = Slot<void*>(service, 3);  // CreateRegistration
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(Take(), Calls{"SystemEvents.CreateRegistration"});

    Handler handler;
    ITarvSystemEventHandler* view = &handler;
    EXPECT_TRUE((Slot<bool, uint32_t, ITarvSystemEventHandler*>(registration, 0, 7u, view)));
    EXPECT_EQ(Take(), Calls{"SystemEvents.Register 7"});
    EXPECT_EQ(host.SystemEventHandlers(), 1);
    // Event 8 has no handler and is fired first. Only event 7 may appear, which shows that the
    // host matches ids.
    host.FireSystemEvent(8);
    host.FireSystemEvent(7);
    EXPECT_EQ(handler.calls, Calls{"OnSystemEvent 7"});
    EXPECT_TRUE((Slot<bool, uint32_t, ITarvSystemEventHandler*>(registration, 1, 7u, view)));
    // The second attempt returns false but is still logged, hence the two equal lines below.
    EXPECT_FALSE((Slot<bool, uint32_t, ITarvSystemEventHandler*>(registration, 1, 7u, view)))
        << "no longer registered";
    EXPECT_EQ(Take(), (Calls{"SystemEvents.Unregister 7", "SystemEvents.Unregister 7"}));
    EXPECT_EQ(host.SystemEventHandlers(), 0);
    Slot<void, void*>(service, 4, registration);  // ReleaseRegistration
    EXPECT_EQ(Take(), Calls{"SystemEvents.ReleaseRegistration"});
    Release(service);
}

// The handler has no count: slot 0 is the event, slot 1 the host's own.
TEST_F(ServiceSlots, SystemEventHandlerSlots) {
    Handler handler;
    ITarvSystemEventHandler* view = &handler;
    Slot<void, uint32_t>(view, 0, 7u);
    Slot<void, uint32_t, uint32_t>(view, 1, 1u, 2u);
    EXPECT_EQ(handler.calls, (Calls{"OnSystemEvent 7", "Reserved1"}));
}

TEST_F(ServiceSlots, TimerServiceTimersAndTheirSink) {
    void* service = Service(COMPONENT_HOST_SERVICES, ITimerService::kIid);
    ASSERT_TRUE(Is(service, ITimerService::kIid));
    // The id 1 comes back later in the Timer.Fire line and in OnTimer.
    void* timer = Slot<void*, uint32_t>(service, 3, 1u);  // CreateTimer
    EXPECT_EQ(Take(), Calls{"Timer.CreateTimer 0x1"});
    ASSERT_TRUE(Is(timer, ITimer::kIid));

    Sink sink;
    ITarvTimerEvent* view = &sink;
    EXPECT_EQ((Slot<TarvResult, uint32_t, ITarvTimerEvent*>(timer, 3, 30000u, view)), 0);  // Start
    EXPECT_EQ(Take(), Calls{"Timer.Start 30000"});
    EXPECT_EQ(host.ArmedTimers(), 1);
    // Stops one millisecond short; the next step of 1 reaches 30000 exactly, and a timer fires
    // when its due time equals the clock.
    host.AdvanceTime(29999);
    EXPECT_TRUE(sink.calls.empty());
    host.AdvanceTime(1);
    EXPECT_EQ(sink.calls, Calls{"OnTimer 1"});
    EXPECT_EQ(Take(), Calls{"Timer.Fire 0x1"});
    EXPECT_EQ(host.ArmedTimers(), 0) << "one-shot";

    // Started again with the clock at 30000, so it would be due at 30010. The advance by 10 below
    // reaches that moment, so the silence comes from Stop and not from too short a wait.
    EXPECT_EQ((Slot<TarvResult, uint32_t, ITarvTimerEvent*>(timer, 3, 10u, view)), 0);
    EXPECT_EQ((Slot<TarvResult, ITarvTimerEvent*>(timer, 4, view)), 0);  // Stop
    EXPECT_EQ(Take(), (Calls{"Timer.Start 10", "Timer.Stop"}));
    EXPECT_EQ(host.ArmedTimers(), 0);
    host.AdvanceTime(10);
    EXPECT_EQ(sink.calls, Calls{"OnTimer 1"}) << "a stopped timer does not fire";
    // Each Start took a reference; firing gave back the first and Stop the second, leaving the
    // sink's own.
    EXPECT_EQ(sink.count.Value(), 1);
    EXPECT_EQ((Slot<int32_t>(timer, 1)), 0);
    Release(service);

    // The sink's own slot 3, as the host calls it.
    EXPECT_EQ((Slot<TarvResult, uint32_t>(view, 3, 2u)), 0);
    // Looks at the last entry because "OnTimer 1" from the earlier firing is still in the list.
    EXPECT_EQ(sink.calls.back(), "OnTimer 2");
}

TEST_F(ServiceSlots, UpdateManagerAndTheUpdateable) {
    void* manager = Service(COMPONENT_HOST_SERVICES, IUpdateManager::kIid);
    ASSERT_TRUE(Is(manager, IUpdateManager::kIid));
    Updateable updateable;
    // The interface pointer, used both as the argument to Subscribe and as the object whose slots
    // are called directly below.
    IUpdateable* view = &updateable;
    EXPECT_EQ((Slot<TarvResult, uint32_t, IUpdateable*>(manager, 3, 0x4055000u, view)), 0);  // Subscribe
    // The first number is the component passed in and the second comes from the object's GetId;
    // here they are equal.
    EXPECT_EQ(Take(), Calls{"UpdateManager.Subscribe 0x4055000 updater 0x4055000"});
    // Subscribed hands out the stored pointer without adding a reference, so the count of 2 below
    // is the test's and the manager's.
    EXPECT_EQ(host.Subscribed(0x4055000u), view);
    EXPECT_EQ(updateable.count.Value(), 2) << "the manager holds it";
    EXPECT_EQ((Slot<TarvResult, uint32_t>(manager, 4, 0x4055000u)), 0);  // Unsubscribe
    // Nothing is subscribed under the component any more, so the repeat fails, yet it is logged
    // like the first.
    EXPECT_EQ((Slot<TarvResult, uint32_t>(manager, 4, 0x4055000u)), TARV_E_FAIL);
    EXPECT_EQ(Take(), (Calls{"UpdateManager.Unsubscribe 0x4055000",
                             "UpdateManager.Unsubscribe 0x4055000"}));
    EXPECT_EQ(host.Subscribed(0x4055000u), nullptr);
    EXPECT_EQ(updateable.count.Value(), 1);
    Release(manager);

    // The updateable's slots, as the update system calls them.
    EXPECT_EQ((Slot<uint32_t>(view, 3)), 0x4055000u);
    // Null will do as the list because this Updateable ignores it and just returns its slot
    // number.
    EXPECT_EQ((Slot<TarvResult, void*>(view, 4, nullptr)), 4);
    EXPECT_EQ((Slot<TarvResult, uint32_t>(view, 5, 0u)), 5);
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t>(view, 6, 0x4055000u, 1u)), 6);
    Slot<void, uint32_t, uint32_t>(view, 7, 0u, 0u);
    Slot<void, uint32_t, uint32_t>(view, 8, 0u, 0u);
    // Slots 7 and 8 return nothing, so the recorded names and their order are the evidence that
    // each number reached its own method.
    EXPECT_EQ(updateable.calls, (Calls{"Reserved7", "Reserved8"}));
}

}  // namespace
}  // namespace standin_test
