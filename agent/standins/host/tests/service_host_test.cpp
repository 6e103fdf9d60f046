// The stand-in host's configuration paths, which both guest modules' tests
// rely on: stores, transactions, counted query results, change callbacks and
// the balance.
#include <gtest/gtest.h>

#include <tarv/framework/configurable.h>
#include <tarv/framework/list.h>
#include <tarv/framework/values.h>
#include <tarv/standins/service_host.h>

#include "fake_configurable.h"

namespace {

using UInt32 = CSimpleSerializable<uint32_t>;

using standin_test::FakeConfigurable;

std::vector<uint32_t> QueryValues(IConfigTransport* transport, int32_t profile, uint32_t item) {
    Tarv::ListInPlace<IConfigResult*, 1> results;
    EXPECT_EQ(transport->Query(profile, item, &UInt32::CreateInstance, &results), 0);
    std::vector<uint32_t> values;
    auto* it = results.Begin();
    ReleaseListIterator<IConfigResult*> hold(it);
    for (; it && !it->IsEnd(); it->Next()) {
        IConfigResult* r = *it->Get();
        EXPECT_EQ(r->status, 0);
        values.push_back(static_cast<UInt32*>(r->value)->Value());
        r->Release();
    }
    return values;
}

TEST(ServiceHostConfiguration, StoresTransactionsQueriesAndCallbacks) {
    standin::ServiceHost host;
    auto transport = TarvQuery<IConfigTransport>(host.Host());
    auto subscription = TarvQuery<IConfigSubscription>(host.Host());
    ASSERT_TRUE(transport && subscription);

    // No configurable answers 0x4077001: it goes to the store.
    TarvSerializableInPlace<UInt32> seven(7u);
    EXPECT_EQ(transport->Write(0, 0, 0x4077001, &seven, nullptr), 0);
    EXPECT_EQ(QueryValues(transport.Get(), 0, 0x4077001), std::vector<uint32_t>{7});
    EXPECT_TRUE(QueryValues(transport.Get(), 11, 0x4077001).empty()) << "another profile";

    // A transaction is invisible until it is committed.
    uint32_t batch = 0;
    TarvSerializableInPlace<UInt32> nine(9u);
    ASSERT_EQ(transport->BeginTransaction(0, &batch), 0);
    EXPECT_EQ(transport->Write(batch, 0, 0x4077001, &nine, nullptr), 0);
    EXPECT_EQ(QueryValues(transport.Get(), 0, 0x4077001), std::vector<uint32_t>{7});
    EXPECT_EQ(transport->CommitTransaction(batch), 0);
    EXPECT_EQ(QueryValues(transport.Get(), 0, 0x4077001), std::vector<uint32_t>{9});

    // Items a registered configurable answers reach it, with the batch; the
    // watcher hears of the items it watches.
    auto* fake = new FakeConfigurable;
    ASSERT_EQ(subscription->RegisterConfigurable(0x4055000, fake), 0);
    ASSERT_EQ(subscription->RegisterConcerned(0x4055000, fake), 0);
    ASSERT_EQ(transport->BeginTransaction(0, &batch), 0);
    transport->Write(batch, 0, 0x4055001, &seven, nullptr);
    transport->CommitTransaction(batch);
    transport->Write(0, -2, 0x4055002, &seven, nullptr);
    EXPECT_EQ(fake->writes, (std::vector<FakeConfigurable::Write>{
                                {static_cast<int32_t>(batch), 0, 0x4055001}}));
    EXPECT_EQ(fake->ended, std::vector<int32_t>{static_cast<int32_t>(batch)});
    EXPECT_EQ(fake->changed, (std::vector<FakeConfigurable::Write>{{0, -2, 0x4055002}}));
    EXPECT_FALSE(host.Unbalanced().empty()) << "registrations still held";

    subscription->UnregisterConcerned(0x4055000);
    subscription->UnregisterConfigurable(0x4055000);
    EXPECT_EQ(fake->count.Value(), 1);
    fake->Release();
    host.ClearValues();
    transport.Reset();
    subscription.Reset();
    EXPECT_TRUE(host.Unbalanced().empty()) << ::testing::PrintToString(host.Unbalanced());
}

TEST(ServiceHostConfiguration, TheStoreKeepsItsOwnCopyNotTheWritersObject) {
    // A module's value must not stay in the host: its block belongs to the
    // module, which may be gone when the host lets go of it.
    standin::ServiceHost host;
    auto transport = TarvQuery<IConfigTransport>(host.Host());
    TarvSerializableInPlace<UInt32> written(5u);
    ASSERT_EQ(transport->Write(0, 0, 0x4077001, &written, nullptr), 0);
    EXPECT_EQ(written.RefCount(), 1) << "the store holds the writer's object";
    written.SetValue(6u);
    EXPECT_EQ(QueryValues(transport.Get(), 0, 0x4077001), std::vector<uint32_t>{5});
    transport.Reset();
    host.ClearValues();
    EXPECT_TRUE(host.Unbalanced().empty());
}

TEST(ServiceHostBalance, AResultNotReleasedIsReported) {
    standin::ServiceHost host;
    auto transport = TarvQuery<IConfigTransport>(host.Host());
    TarvSerializableInPlace<UInt32> one(1u);
    transport->Write(0, 0, 0x4077001, &one, nullptr);
    Tarv::ListInPlace<IConfigResult*, 1> results;
    ASSERT_EQ(transport->Query(0, 0x4077001, &UInt32::CreateInstance, &results), 0);
    transport.Reset();
    ASSERT_EQ(host.Unbalanced().size(), 1u);
    EXPECT_EQ(host.Unbalanced()[0].rfind("ConfigResult", 0), 0u);
    (*results.Front())->Release();
    EXPECT_TRUE(host.Unbalanced().empty());
    host.ClearValues();
}

}  // namespace
