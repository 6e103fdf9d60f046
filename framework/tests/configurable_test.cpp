#include <gtest/gtest.h>

#include <tarv/framework/configurable.h>

#include "counting_allocator.h"
#include "fake_config.h"

namespace {

class GetterTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(fake::g_liveResults, 0); }
    fake::Transport transport;
};

TEST_F(GetterTest, EmptyAnswerReturnsTheQueryCodeAndLeavesOut) {
    transport.queryResult = 3;
    bool b = true;
    EXPECT_EQ(ReadConfigBool(&transport, 11, 0x400B003, &b), 3);
    EXPECT_TRUE(b);
    EXPECT_EQ(transport.lastProfile, 11);
    EXPECT_EQ(transport.lastItem, 0x400B003u);
}

TEST_F(GetterTest, FailedQueryReturnsItsCode) {
    transport.queryResult = TARV_E_NOTAVAILABLE;
    uint32_t v = 5;
    EXPECT_EQ(ReadConfigUInt32(&transport, 0x400B004, &v), TARV_E_NOTAVAILABLE);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(transport.lastProfile, 0);
}

TEST_F(GetterTest, NegativeFirstStatusIsReturnedAndEveryResultReleased) {
    TarvLocalValue<bool> t(true);
    transport.answers = {{&t, TARV_E_REJECTED}, {&t, 0}};
    bool b = false;
    EXPECT_EQ(ReadConfigBool(&transport, 0, 1, &b), TARV_E_REJECTED);
    EXPECT_FALSE(b);
}

TEST_F(GetterTest, OnlyTheFirstOfSeveralResultsIsUsed) {
    TarvLocalValue<uint32_t> first(10), second(20);
    transport.answers = {{&first, 1}, {&second, 0}, {nullptr, 0}};
    uint32_t v = 0;
    EXPECT_EQ(ReadConfigUInt32(&transport, 0, 1, &v), 1);
    EXPECT_EQ(v, 10u);
}

TEST_F(GetterTest, ValueOfAnotherTypeGivesTheDefaultWithTheStatus) {
    TarvLocalValue<int32_t> asInt(77);
    transport.answers = {{&asInt, 0, true}};
    uint32_t v = 9;
    EXPECT_EQ(ReadConfigUInt32(&transport, 0, 1, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(asInt.RefCount(), 1);
}

TEST_F(GetterTest, StringGetterReadsProfileZero) {
    TarvLocalValue<std::u16string> text(u"C:\\Program Files\\Tarv");
    transport.answers = {{&text, 0}};
    std::u16string out;
    EXPECT_EQ(ReadConfigString(&transport, 0x4009719, &out), 0);
    EXPECT_EQ(out, u"C:\\Program Files\\Tarv");
}

TEST_F(GetterTest, NullFirstResultLeavesOutAndReturnsTheQueryCode) {
    transport.prebuilt = {nullptr};
    bool b = true;
    EXPECT_EQ(ReadConfigBool(&transport, 0, 1, &b), 0);
    EXPECT_TRUE(b);
}

TEST_F(GetterTest, OneAnswerQueryAllocatesNothing) {
    for (int round = 0; round < 2; ++round) {
        ITarvSerializable* value = CSimpleSerializable<uint32_t>::CreateInstance();
        static_cast<CSimpleSerializable<uint32_t>*>(value)->SetValue(0x1234);
        transport.prebuilt = {new fake::Result(value, 0)};
        uint32_t v = 0;
        testalloc::Scope s;
        EXPECT_EQ(ReadConfigUInt32(&transport, 0, 1, &v), 0);
        EXPECT_EQ(s.Allocations(), 0u);
        EXPECT_EQ(v, 0x1234u);
    }
    ITarvSerializable* flag = CSimpleSerializable<bool>::CreateInstance();
    static_cast<CSimpleSerializable<bool>*>(flag)->SetValue(true);
    transport.prebuilt = {new fake::Result(flag, 0)};
    bool b = false;
    testalloc::Scope s;
    EXPECT_EQ(ReadConfigBool(&transport, 0, 1, &b), 0);
    EXPECT_EQ(s.Allocations(), 0u);
    EXPECT_TRUE(b);
}

// A configurable on the base, as a module builds one.
class TestConfigurable final : public IConfigurableImpl {
public:
    explicit TestConfigurable(uint32_t id) : IConfigurableImpl(id) {}
    int32_t refs = 1;
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    void* DeletingDestructor(uint32_t) override { return this; }
};

// A delegate that answers a fixed code and records what it was asked.
class Delegate final : public IConfigurableImpl {
public:
    int32_t refs = 1;
    TarvResult answer = 0;
    int calls = 0;
    uint32_t lastItem = 0;
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    void* DeletingDestructor(uint32_t) override { return this; }
    TarvResult BeginUpdate(int32_t) override { return Call(0); }
    TarvResult EndUpdate(int32_t) override { return Call(0); }
    TarvResult ResetProfile(int32_t) override { return Call(0); }
    TarvResult CopyProfile(int32_t, int32_t) override { return Call(0); }
    TarvResult RemoveProfile(int32_t) override { return Call(0); }
    TarvResult Reserved12(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return Call(0); }
    TarvResult Reserved13(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return Call(0); }
    TarvResult SetValue(int32_t, int32_t, uint32_t id, ITarvSerializable*) override { return Call(id); }
    TarvResult GetValue(int32_t, uint32_t id, ITarvSerializable*) override { return Call(id); }

private:
    TarvResult Call(uint32_t id) {
        ++calls;
        lastItem = id;
        return answer;
    }
};

TEST(ConfigurableImpl, WritableEntryTakesTheValueButReportsNotHandled) {
    TestConfigurable c(0x400B000);
    ASSERT_EQ(c.AddEntry(0x400B002, CSimpleSerializable<bool>::CreateInstance(), true), 0);
    TarvLocalValue<bool> t(true);
    EXPECT_EQ(c.SetValue(0, 0, 0x400B002, &t), TARV_E_NOTHANDLED);
    TarvLocalValue<bool> out(false);
    EXPECT_EQ(c.GetValue(0, 0x400B002, &out), 0);  // no delegate: the copy
    EXPECT_TRUE(out.Value());
    EXPECT_EQ(c.GetValue(0, 0x400B099, &out), TARV_E_NOTSET);
    EXPECT_EQ(c.GetValue(0, 0x400B002, nullptr), TARV_E_NOTSET);
    EXPECT_EQ(c.SetValue(0, 0, 0x400B099, &t), TARV_E_NOTHANDLED);
}

TEST(ConfigurableImpl, ReadOnlyEntriesAndUnknownIdsGoToTheDelegate) {
    TestConfigurable c(0x400B000);
    Delegate d;
    d.answer = 4;
    c.SetDelegate(&d);
    EXPECT_EQ(d.refs, 2);
    c.AddEntry(0x400B005, CSimpleSerializable<uint32_t>::CreateInstance(), false);
    TarvLocalValue<uint32_t> v(3);
    EXPECT_EQ(c.SetValue(0, 0, 0x400B005, &v), 4);
    EXPECT_EQ(d.lastItem, 0x400B005u);
    // GetValue asks the delegate first; a success is passed on.
    EXPECT_EQ(c.GetValue(0, 0x400B005, &v), 4);
    d.answer = TARV_E_FAIL;
    EXPECT_EQ(c.GetValue(0, 0x400B005, &v), 0);  // then the local entry
    EXPECT_EQ(v.Value(), 0u);
    EXPECT_EQ(c.GetValue(0, 0x400B077, &v), TARV_E_FAIL);
    c.SetDelegate(nullptr);
    EXPECT_EQ(d.refs, 1);
}

TEST(ConfigurableImpl, PassThroughSlotsWithAndWithoutDelegate) {
    TestConfigurable c(1);
    EXPECT_EQ(c.BeginUpdate(1), 0);
    EXPECT_EQ(c.EndUpdate(1), 0);
    EXPECT_EQ(c.ResetProfile(0), 0);
    EXPECT_EQ(c.CopyProfile(0, 1), 0);
    EXPECT_EQ(c.RemoveProfile(0), 0);
    EXPECT_EQ(c.Reserved12(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(c.Reserved13(1, 2, 3, 4, 5), TARV_E_NOTSET);
    Delegate d;
    d.answer = 6;
    c.SetDelegate(&d);
    for (TarvResult r : {c.BeginUpdate(1), c.EndUpdate(1), c.ResetProfile(0), c.CopyProfile(0, 1),
                         c.RemoveProfile(0), c.Reserved12(0, 0, 0, 0, 0), c.Reserved13(0, 0, 0, 0, 0)}) {
        EXPECT_EQ(r, 6);
    }
    EXPECT_EQ(d.calls, 7);
    c.SetDelegate(nullptr);
}

TEST(ConfigurableImpl, EnumerateIdsListsOwnEntriesInOrder) {
    TestConfigurable c(0x400B000);
    Delegate d;
    d.AddEntry(0x400B0FF, CSimpleSerializable<bool>::CreateInstance(), true);
    c.SetDelegate(&d);
    c.AddEntry(0x400B002, CSimpleSerializable<bool>::CreateInstance(), true);
    c.AddEntry(0x400B003, CSimpleSerializable<bool>::CreateInstance(), false);
    Tarv::ListInPlace<uint32_t, 1> sink;
    EXPECT_EQ(c.EnumerateIds(&sink), 0);
    ASSERT_EQ(sink.GetCount(), 2u);
    EXPECT_EQ(*sink.Front(), 0x400B002u);
    EXPECT_EQ(*sink.Back(), 0x400B003u);
    c.SetDelegate(nullptr);
}

TEST(ConfigSession, GathersTheServiceInterfacesAndReadsStrings) {
    fake::Service service;
    fake::Host host;
    host.service = &service;
    {
        CConfigSession session(&host, 0x4001000);
        EXPECT_EQ(session.GetTransport(), &service.transport);
        EXPECT_EQ(session.GetRegistry(), &service.registry);
        EXPECT_EQ(session.GetAuxiliary(), &service.auxiliary);
        EXPECT_EQ(session.GetContainer(), &service.container);
        EXPECT_EQ(service.openedComponent, 0x4001000u);
        EXPECT_EQ(service.openedKind, 0u);
        EXPECT_EQ(service.openedFactory, CTarvFactory::GetInstance());
        EXPECT_EQ(service.refs, 1);  // the service itself is let go
        EXPECT_EQ(service.transport.refs, 2);

        TarvLocalValue<std::u16string> text(u"v");
        service.transport.answers = {{&text, 0}};
        std::u16string out;
        EXPECT_TRUE(session.GetString(7, &out));
        EXPECT_EQ(out, u"v");
        service.transport.answers = {{&text, TARV_E_FAIL}};
        EXPECT_FALSE(session.GetString(7, &out));
    }
    EXPECT_EQ(service.transport.refs, 1);
    EXPECT_EQ(service.registry.refs, 1);
    EXPECT_EQ(service.auxiliary.refs, 1);
    EXPECT_EQ(service.container.refs, 1);
    EXPECT_EQ(fake::g_liveResults, 0);
}

TEST(ConfigSession, WithoutTheServiceNothingIsAttempted) {
    fake::Host host;
    CConfigSession session(&host, 0x4001000);
    std::u16string out = u"same";
    EXPECT_FALSE(session.GetString(1, &out));
    EXPECT_EQ(out, u"same");
    CConfigSession none(nullptr, 0);
    EXPECT_EQ(none.GetTransport(), nullptr);

    fake::Service service;
    host.service = &service;
    CConfigSession noModule(&host, 0);
    EXPECT_EQ(noModule.GetContainer(), nullptr);
    EXPECT_EQ(service.openedKind, 0xFFFFu);
}

}  // namespace
