// What other modules and the host send the module: status lists, commands,
// system event 7 with its delayed notification, and requests.
#include <atomic>
#include <cstring>

#include <tarv/autodiag/item_table.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/framework/values.h>
#include <tarv/testing/await.h>

#include "../test_consumer.h"
#include "core_fixture.h"

namespace autodiag_test {
namespace {

using Strings = std::vector<std::string>;

// A notification that answers exactly the fields a test gives it, in the
// sizes and kinds it gives, and counts the values it hands out.
class ScriptedNotification final : public INotification {
public:
    struct Field {
        uint32_t kind;
        std::vector<unsigned char> bytes;
    };
    explicit ScriptedNotification(uint32_t id) : id_(id) {}
    void Int(const std::u16string& name, int32_t v, uint32_t size = 4) {
        fields[name] = {kNotificationInt32, std::vector<unsigned char>(size)};
        std::memcpy(fields[name].bytes.data(), &v, std::min<uint32_t>(size, 4));
    }
    void Text(const std::u16string& name, const std::u16string& text, uint32_t kind = kNotificationText) {
        std::vector<unsigned char> bytes((text.size() + 1) * 2);
        std::memcpy(bytes.data(), text.c_str(), bytes.size());
        fields[name] = {kind, bytes};
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    uint32_t GetId() override { return id_; }
    TarvResult SetValue(const char16_t*, const NotificationValue*) override { return TARV_E_FAIL; }
    TarvResult GetValue(const char16_t* name, NotificationValue* out) override {
        auto it = fields.find(name);
        if (it == fields.end()) return TARV_E_FAIL;
        auto* copy = new unsigned char[it->second.bytes.size()];
        std::memcpy(copy, it->second.bytes.data(), it->second.bytes.size());
        *out = {it->second.kind, static_cast<uint32_t>(it->second.bytes.size()), copy};
        ++outstanding;
        return 0;
    }
    void FreeValue(NotificationValue* value) override {
        delete[] static_cast<unsigned char*>(value->data);
        value->data = nullptr;
        --outstanding;
    }
    TarvResult GetInt(const char16_t* name, void* buffer, uint32_t* size) override {
        auto it = fields.find(name);
        if (it == fields.end() || it->second.kind != kNotificationInt32) return TARV_E_FAIL;
        const uint32_t n = static_cast<uint32_t>(it->second.bytes.size());
        if (*size < n) return TARV_E_BUFFERTOOSMALL;
        std::memcpy(buffer, it->second.bytes.data(), n);
        *size = n;
        return 0;
    }

    std::map<std::u16string, Field> fields;
    int outstanding = 0;

private:
    uint32_t id_;
};

std::u16string Field(uint32_t i, const char* suffix) {
    return u"ItemList[" + Wide(std::to_string(i)) + u"]." + Wide(suffix);
}

// A status list of {item, error, extended} rows.
struct Row {
    int32_t item;
    int32_t error;
    int32_t extended;
};
void StatusList(ScriptedNotification& n, const std::vector<Row>& rows) {
    n.Int(u"ItemList.Size", static_cast<int32_t>(rows.size()));
    for (uint32_t i = 0; i < rows.size(); ++i) {
        n.Int(Field(i, "ItemId"), rows[i].item);
        n.Int(Field(i, "ErrorId"), rows[i].error);
        n.Int(Field(i, "ExtendedInfo"), rows[i].extended);
    }
}

class NotificationTest : public CoreTest {
protected:
    TarvResult Deliver(INotification* n) {
        return static_cast<INotificationConsumer*>(guest)->OnNotification(n);
    }
};

TEST_F(NotificationTest, AStatusListStoresEachElementAndReportsEachChange) {
    ScriptedNotification n(0x700001);
    StatusList(n, {{5, 9, 2}, {4, 1, 0}, {13, 25, 0}});
    EXPECT_EQ(Deliver(&n), 0);
    EXPECT_EQ(periphery.Take(), (Strings{"report 5:9", "antivirus", "rules 5:9", "report 4:1",
                                         "rules 4:1", "report 13:25", "rules 13:25"}));
    EXPECT_EQ(Stored(5).extendedInfo, 2);
    EXPECT_EQ(Stored(5).groupId, 1u);
    EXPECT_DOUBLE_EQ(Stored(5).percent, 25.0);
    EXPECT_EQ(Deliver(&n), 0);
    EXPECT_EQ(periphery.Take(), (Strings{"antivirus", "rules 5:9", "rules 4:1", "rules 13:25"}))
        << "no report without a change; the side actions and rules run all the same";
    EXPECT_EQ(n.outstanding, 0);
}

TEST_F(NotificationTest, MalformedListsAreRefusedOrTheirBadElementsSkipped) {
    struct Case {
        const char* what;
        std::function<void(ScriptedNotification&)> build;
        TarvResult answer;
        Strings periphery;
    };
    const Case cases[] = {
        {"no size", [](ScriptedNotification&) {}, TARV_E_FAIL, {}},
        {"a size of two bytes", [](ScriptedNotification& n) { n.Int(u"ItemList.Size", 1, 2); },
         TARV_E_FAIL, {}},
        {"a count no list has", [](ScriptedNotification& n) { n.Int(u"ItemList.Size", -1); },
         TARV_E_FAIL, {}},
        {"sixty-five elements",
         [](ScriptedNotification& n) {
             StatusList(n, std::vector<Row>(65, Row{4, 1, 0}));
         },
         TARV_E_FAIL, {}},
        {"an element without its item",
         [](ScriptedNotification& n) {
             StatusList(n, {{5, 9, 0}, {4, 2, 0}});
             n.fields.erase(Field(1, "ItemId"));
         },
         0, {"report 5:9", "antivirus", "rules 5:9"}},
        {"an element without its error",
         [](ScriptedNotification& n) {
             StatusList(n, {{4, 2, 0}});
             n.fields.erase(Field(0, "ErrorId"));
         },
         0, {}},
        {"items that do not exist",
         [](ScriptedNotification& n) { StatusList(n, {{0, 2, 0}, {int32_t{autodiag::kNoItem}, 2, 0}, {-1, 2, 0}}); }, 0, {}},
        {"an extended info that cannot be read",
         [](ScriptedNotification& n) {
             StatusList(n, {{13, 26, 5}});
             n.fields.erase(Field(0, "ExtendedInfo"));
         },
         0, {"report 13:26", "rules 13:26"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        periphery.Take();
        ScriptedNotification n(0x700001);
        c.build(n);
        EXPECT_EQ(Deliver(&n), c.answer);
        EXPECT_EQ(periphery.Take(), c.periphery);
        EXPECT_EQ(n.outstanding, 0);
    }
    EXPECT_FALSE(IsStored(4)) << "no element took another's item";
    EXPECT_EQ(Stored(13).extendedInfo, 0);
    autodiag::CDiagnosticManager::MainLockGuard lock(Manager());
    EXPECT_EQ(Manager().Store().Entries().size(), 2u) << "nothing stored for ids that are no items";
}

TEST_F(NotificationTest, ItemOnesTextGoesToTheLogAndSecurityCenterItemsToTheUpkeep) {
    ScriptedNotification n(0x700001);
    StatusList(n, {{1, 4, 0}, {11, 21, 0}, {21, 44, 1}});
    n.Text(Field(0, "ExtendedInfo"), u"engine says\r\nhello");
    EXPECT_EQ(Deliver(&n), 0);
    EXPECT_EQ(periphery.Take(), (Strings{"report 1:4", "log", "rules 1:4", "report 11:21", "firewall",
                                         "rules 11:21", "report 21:44", "antivirus", "rules 21:44"}));
    ASSERT_EQ(periphery.logged.size(), 1u);
    EXPECT_EQ(periphery.logged[0], u"engine says\r\nhello") << "the log's own writer filters it";
    EXPECT_EQ(Stored(1).extendedInfo, 0);
    EXPECT_EQ(n.outstanding, 0);
}

TEST_F(NotificationTest, StatusListsAreRefusedWhileTheServiceStops) {
    static_cast<ITarvServiceEvents*>(guest)->OnServiceStopping();
    ScriptedNotification n(0x700001);
    StatusList(n, {{5, 9, 0}});
    EXPECT_EQ(Deliver(&n), TARV_E_FAIL);
    EXPECT_FALSE(IsStored(5));
    TarvLocalValue<bool> off{false};
    static_cast<IConfigurable*>(guest)->SetValue(0, 0, autodiag::kCfgServiceStopping, &off);
    EXPECT_EQ(Deliver(&n), 0);
}

TEST_F(NotificationTest, CommandsRunOnTheCallingThreadAndAnswerWhatTheyDid) {
    struct Case {
        const char* what;
        std::u16string text;
        uint32_t kind;
        uint32_t refresh;
        TarvResult answer;
        Strings periphery;
    };
    const Case cases[] = {
        {"UpdateWSC", u"UpdateWSC", kNotificationText, 0, 0, {"remove", "refresh"}},
        {"UpdateWSC whose refresh fails", u"UpdateWSC", kNotificationText, 1, TARV_E_FAIL,
         {"remove", "refresh"}},
        {"lower case", u"updatewsc", kNotificationText, 0, 0, {}},
        {"UpdateDiagnosticFile", u"UpdateDiagnosticFile", kNotificationText, 0, 0, {"file"}},
        {"another kind", u"UpdateWSC", kNotificationInt32, 0, TARV_E_FAIL, {}},
        {"an unknown command", u"Reboot", kNotificationText, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        periphery.Take();
        periphery.refreshAnswer = c.refresh;
        bool skipQuery = false;
        periphery.onRegistration = [&](autodiag::CDiagnosticManager& m) { skipQuery = m.SkipQuery(); };
        ScriptedNotification n(0x700003);
        n.Text(u"command", c.text, c.kind);
        EXPECT_EQ(Deliver(&n), c.answer);
        EXPECT_EQ(periphery.Take(), c.periphery);
        EXPECT_EQ(n.outstanding, 0) << "the value is given back on every path";
        if (c.answer == 0 && !c.periphery.empty() && c.periphery[0] == "remove") {
            EXPECT_TRUE(skipQuery) << "the refresh after the removal skips the query";
        }
    }
    periphery.onRegistration = nullptr;
    ScriptedNotification none(0x700003);
    EXPECT_EQ(Deliver(&none), TARV_E_FAIL) << "no command field";
    ScriptedNotification other(0x700002);
    EXPECT_EQ(Deliver(&other), TARV_E_FAIL) << "an id the module does not consume";
}

// ---- system event 7 ---------------------------------------------------------------------------

class SystemEventTest : public CoreTest {
protected:
    void WithConsumer() {
        void* got = nullptr;
        ASSERT_EQ(host.Host()->GetService(0x4001000, INotificationService::kIid, &got), 0);
        service = static_cast<INotificationService*>(got);
        service->RegisterConsumer(&consumer);
    }
    void TearDown() override {
        if (service != nullptr) {
            service->UnregisterConsumer(&consumer);
            service->Release();
        }
        CoreTest::TearDown();
    }
    size_t Sent(uint32_t id) {
        const std::vector<uint32_t> sent = host.Sent();
        return std::count(sent.begin(), sent.end(), id);
    }

    TestConsumer consumer{0x400B001};  // of the delayed notification
    INotificationService* service = nullptr;
};

TEST_F(SystemEventTest, EditionSixteenArmsAThirtySecondTimerThatSendsTheDelayedNotificationOnce) {
    WithConsumer();
    host.PutValue(0, 0x4009717, new CSimpleSerializable<uint32_t>(16));
    host.FireSystemEvent(7);
    TarvLocalValue<bool> delayed{false};
    ASSERT_EQ(static_cast<IConfigurable*>(guest)->GetValue(0, 0x400B002, &delayed), 0);
    EXPECT_TRUE(delayed.Value()) << "the host store takes 0x400B002 = true";
    const Strings calls = host.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Timer.CreateTimer 0x1"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Timer.Start 30000"), calls.end());
    host.AdvanceTime(29999);
    EXPECT_EQ(Sent(0x400B001), 0u);
    host.AdvanceTime(1);
    EXPECT_EQ(Sent(0x400B001), 1u);
    EXPECT_EQ(consumer.received, 1);
    host.AdvanceTime(60000);
    EXPECT_EQ(Sent(0x400B001), 1u) << "it fires once";
    const Strings after = host.Calls();
    EXPECT_NE(std::find(after.begin(), after.end(), "Timer.Stop"), after.end());
}

TEST_F(SystemEventTest, WithoutAConsumerNothingIsSentAndOtherEditionsAndEventsDoNothing) {
    host.PutValue(0, 0x4009717, new CSimpleSerializable<uint32_t>(16));
    host.FireSystemEvent(7);
    host.AdvanceTime(30000);
    EXPECT_EQ(Sent(0x400B001), 0u);
    const Strings calls = host.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Notification.HasConsumers"), calls.end());
    struct Case {
        const char* what;
        uint32_t event;
        int edition;  // -1: not stored
    };
    for (const Case& c : {Case{"edition 15", 7, 15}, Case{"no edition", 7, -1}, Case{"event 8", 8, 16}}) {
        SCOPED_TRACE(c.what);
        host.ClearValues();
        if (c.edition >= 0) host.PutValue(0, 0x4009717, new CSimpleSerializable<uint32_t>(c.edition));
        host.ClearCalls();
        static_cast<ITarvSystemEventHandler*>(guest)->OnSystemEvent(c.event);
        for (const std::string& call : host.Calls()) {
            EXPECT_EQ(call.rfind("Timer.", 0), std::string::npos) << call;
            EXPECT_EQ(call.rfind("HostConfigurable.SetValue", 0), std::string::npos) << call;
        }
    }
    EXPECT_EQ(static_cast<ITarvTimerEvent*>(guest)->OnTimer(2), 0);
}

TEST_F(SystemEventTest, StopBeforeTheTimerFiresLeavesNoTimerArmed) {
    WithConsumer();
    host.PutValue(0, 0x4009717, new CSimpleSerializable<uint32_t>(16));
    host.FireSystemEvent(7);
    host.FireSystemEvent(7);  // the earlier timer is stopped before the new one
    EXPECT_EQ(host.ArmedTimers(), 1);
    guest->Stop();
    EXPECT_EQ(host.ArmedTimers(), 0);
    host.AdvanceTime(30000);
    EXPECT_EQ(Sent(0x400B001), 0u);
}

// A host whose timer Stop waits for a callback running on another thread:
// the module's Stop and the callback never wait for each other.
TEST_F(SystemEventTest, StopWhileTheTimersCallbackRunsEndsBoth) {
    WithConsumer();
    host.PutValue(0, 0x4009717, new CSimpleSerializable<uint32_t>(16));
    host.FireSystemEvent(7);
    const std::string notification = "Notification.CreateNotification 0x400B001";
    host.HoldCalls(notification);
    std::atomic<bool> fired{false};
    std::atomic<bool> stopped{false};
    tarv_testing::Threads threads([&] {
        // Whatever the outcome, nothing stays held: a deadlock shown is let go.
        host.HoldCalls(notification, false);
        host.ReleaseHeldCalls();
        host.LetTimerStopsGo();
    });
    threads.Start([&] {
        host.AdvanceTime(30000);
        fired = true;
    });
    TARV_AWAIT(host.HeldCalls() == 1, "the callback's notification");
    threads.Start([&] {
        guest->Stop();
        stopped = true;
    });
    TARV_AWAIT(host.TimerStopsWaiting() == 1, "Stop's wait for the running callback");
    host.HoldCalls(notification, false);
    host.ReleaseHeldCalls();
    EXPECT_TRUE(tarv_testing::Await([&] { return fired && stopped; }))
        << "the callback and Stop waited for each other";
    threads.Join();
    EXPECT_EQ(Sent(0x400B001), 1u);
    EXPECT_EQ(host.ArmedTimers(), 0);
}

// ---- requests ------------------------------------------------------------------------------

// A request whose Execute answers a reply envelope and which learns its context.
class TestRequest final : public ITarvSerializable, public IMessageContext {
public:
    static constexpr const char16_t* kName = u"class CTestRequest *";
    static ITarvSerializable* Create() { return new TestRequest; }
    int32_t AddRef() override { return count.Increment(); }
    int32_t Release() override {
        const int32_t left = count.Decrement();
        if (left == 0) delete this;
        return left;
    }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (iid == IMessageContext::kIid) {
            AddRef();
            *out = static_cast<IMessageContext*>(this);
            return 0;
        }
        return TARV_E_NOINTERFACE;
    }
    void SetContext(uint32_t context) override { lastContext = context; }
    void Reset() override {}
    void Clear() override {}
    const char16_t* GetTypeName() override { return kName; }
    void OnSerialized(ITarvArchive*) override {}
    void OnDeserialized(ITarvArchive*) override {}
    void CopyFrom(ITarvSerializable*) override {}
    TarvResult Serialize(ITarvArchive*) override { return 0; }
    TarvResult Deserialize(ITarvArchive*) override { return 0; }
    ITarvMessageBase* Execute() override { return new CTarvMessageBase(int32_t{42}); }
    void* DeletingDestructor(uint32_t) { return this; }

    static inline uint32_t lastContext = 0;
    TarvRefCount count;

private:
    ~TestRequest() = default;
};

TEST_F(CoreTest, RequestsAreRebuiltExecutedAndAnsweredWithTheirReply) {
    CTarvFactory::GetInstance()->Register(TestRequest::kName, &TestRequest::Create);
    auto* processor = static_cast<ITarvProcessMessage*>(guest);
    ITarvMessageBase* reply = reinterpret_cast<ITarvMessageBase*>(8);
    EXPECT_EQ(processor->ProcessMessage(1, nullptr, &reply), 0);
    EXPECT_EQ(reply, reinterpret_cast<ITarvMessageBase*>(8)) << "no request, no reply";

    TarvLocalValue<uint32_t> notARequest{5};
    CTarvMessageBase* plain = new CTarvMessageBase(&notARequest);
    reply = nullptr;
    EXPECT_EQ(processor->ProcessMessage(1, plain, &reply), 0);
    EXPECT_EQ(reply, nullptr) << "a value's Execute answers nothing";
    plain->Release();

    TestRequest* request = static_cast<TestRequest*>(TestRequest::Create());
    CTarvMessageBase* envelope = new CTarvMessageBase(request);
    request->Release();
    EXPECT_EQ(processor->ProcessMessage(0x1234, envelope, &reply), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetResult(), 42);
    EXPECT_EQ(TestRequest::lastContext, 0x1234u);
    reply->Release();
    EXPECT_EQ(processor->ProcessMessage(0x99, envelope, nullptr), 0) << "a reply nobody takes is released";
    EXPECT_EQ(TestRequest::lastContext, 0x99u);
    envelope->Release();
}

}  // namespace
}  // namespace autodiag_test
