// The host's configuration interfaces called by slot number: each slot does
// what its number stands for, so a reordered declaration fails here.
#include <gtest/gtest.h>

#include <cstring>

#include <tarv/framework/config.h>
#include <tarv/framework/values.h>

#include "fake_configurable.h"
#include "slot_fixture.h"

namespace standin_test {
namespace {

using UInt32 = CSimpleSerializable<uint32_t>;

// Slots named by no operation answer TARV_E_FAIL and reach no service.
void ExpectReserved(void* object, std::initializer_list<int> slots, standin::ServiceHost& host) {
    for (int slot : slots) {
        EXPECT_EQ((Slot<TarvResult>(object, slot)), TARV_E_FAIL) << "slot " << slot;
    }
    EXPECT_TRUE(host.Calls().empty()) << ::testing::PrintToString(host.Calls());
}

using ConfigSlots = HostSlots;

TEST_F(ConfigSlots, ConfigurationService) {
    void* service = Queried(IConfigService::kIid);
    ASSERT_NE(service, nullptr);

    void* registry = Slot<void*>(service, 3);  // GetRegistry
    EXPECT_EQ(Take(), Calls{"ConfigService.GetRegistry"});
    EXPECT_TRUE(Is(registry, IConfigRegistry::kIid));
    void* transport = Slot<void*>(service, 5);  // GetTransport
    EXPECT_EQ(Take(), Calls{"ConfigService.GetTransport"});
    EXPECT_TRUE(Is(transport, IConfigTransport::kIid));
    void* auxiliary = Slot<void*>(service, 6);  // the further interface, kept and not called
    EXPECT_TRUE(Is(auxiliary, ITarvInterface::kIid));
    ExpectReserved(service, {4, 7}, host);

    struct Container {
        uint32_t kind;
        TarvIid answers;
    };
    for (const Container& c : {Container{kContainerConfigurable, IConfigurable::kIid},
                               Container{kContainerStore, IConfigStore::kIid},
                               Container{kContainerDataFile, IConfigStore::kIid}}) {
        SCOPED_TRACE(c.kind);
        void* opened =
            Slot<void*, uint32_t, uint32_t, ITarvFactory*>(service, 8, 0x4077000u, c.kind, nullptr);
        EXPECT_EQ(Take(), Calls{"ConfigService.OpenContainer 0x4077000 " + std::to_string(c.kind)});
        EXPECT_TRUE(Is(opened, c.answers));
        Release(opened);
    }
    EXPECT_EQ((Slot<void*, uint32_t, uint32_t, ITarvFactory*>(service, 8, 0x4077000u, 2u, nullptr)),
              nullptr);
    for (void* p : {registry, transport, auxiliary, service}) Release(p);
}

TEST_F(ConfigSlots, TransportAndTheResultItHandsOut) {
    void* transport = Queried(IConfigTransport::kIid);
    ASSERT_NE(transport, nullptr);

    uint32_t handle = 0;
    ASSERT_EQ((Slot<TarvResult, int32_t, uint32_t*>(transport, 3, 11, &handle)), 0);  // Begin
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(Take(), Calls{"Transport.BeginTransaction 11"});
    TarvSerializableInPlace<UInt32> five(5u);
    EXPECT_EQ((Slot<TarvResult, uint32_t, int32_t, uint32_t, ITarvSerializable*, ConfigResultList*>(
                  transport, 5, handle, 11, 0x4077001u, &five, nullptr)),
              0);  // Write
    EXPECT_EQ(Take(), Calls{"Transport.Write 11 0x4077001"});
    EXPECT_FALSE(host.HasValue(11, 0x4077001u)) << "a write in a transaction waits for its commit";
    EXPECT_EQ((Slot<TarvResult, uint32_t>(transport, 4, handle)), 0);  // Commit
    EXPECT_EQ(Take(), Calls{"Transport.CommitTransaction"});
    EXPECT_TRUE(host.HasValue(11, 0x4077001u));

    Tarv::ListInPlace<IConfigResult*, 1> results;
    EXPECT_EQ((Slot<TarvResult, int32_t, uint32_t, TarvCreator, ConfigResultList*>(
                  transport, 6, 11, 0x4077001u, &UInt32::CreateInstance, &results)),
              0);  // Query
    EXPECT_EQ(Take(), Calls{"Transport.Query 11 0x4077001"});
    ASSERT_EQ(results.GetCount(), 1u);
    // The caller reads value and status right after the table pointer and
    // gives the result back through slot 1.
    IConfigResult* result = *results.Front();
    const auto* raw = reinterpret_cast<const unsigned char*>(result);
    ITarvSerializable* value = nullptr;
    TarvResult status = -1;
    std::memcpy(&value, raw + sizeof(void*), sizeof(void*));
    std::memcpy(&status, raw + 2 * sizeof(void*), sizeof(status));
    EXPECT_EQ(status, 0);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(TarvSameTypeName(value->GetTypeName(), TarvTypeName::kUInt32)) << "the caller's creator";
    EXPECT_EQ(static_cast<UInt32*>(value)->Value(), 5u);
    EXPECT_EQ((Slot<int32_t>(result, 1)), 0) << "the caller held the only reference";
    Release(transport);
}

TEST_F(ConfigSlots, Registry) {
    void* service = Queried(IConfigService::kIid);
    void* registry = Slot<void*>(service, 3);
    void* transport = Slot<void*>(service, 5);
    Take();
    ExpectReserved(registry, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, host);

    auto* fake = new FakeConfigurable;
    IConfigurable* configurable = fake;
    EXPECT_EQ((Slot<TarvResult, IConfigurable*>(registry, 15, configurable)), 0);  // Register
    EXPECT_EQ(Take(), Calls{"Registry.RegisterConfigurable"});
    EXPECT_EQ(host.Configurables(), 1);
    EXPECT_EQ((Slot<TarvResult, IConfigurable*, uint32_t>(registry, 17, configurable, 0x4055009u)),
              0);  // AddItem
    EXPECT_EQ(Take(), Calls{"Registry.AddItem 0x4055009"});
    // The configurable now answers for the added id as well.
    TarvSerializableInPlace<UInt32> seven(7u);
    static_cast<IConfigTransport*>(transport)->Write(0, 0, 0x4055009u, &seven, nullptr);
    EXPECT_EQ(fake->writes, (std::vector<FakeConfigurable::Write>{{0, 0, 0x4055009u}}));
    Take();
    EXPECT_EQ((Slot<TarvResult, IConfigurable*>(registry, 16, configurable)), 0);  // Unregister
    EXPECT_EQ(Take(), Calls{"Registry.UnregisterConfigurable"});
    EXPECT_EQ(host.Configurables(), 0);
    EXPECT_EQ(fake->count.Value(), 1);
    fake->Release();
    for (void* p : {registry, transport, service}) Release(p);
}

TEST_F(ConfigSlots, Store) {
    void* service = Queried(IConfigService::kIid);
    void* store = Slot<void*, uint32_t, uint32_t, ITarvFactory*>(service, 8, 0x4077000u,
                                                                   kContainerStore, nullptr);
    ASSERT_TRUE(Is(store, IConfigStore::kIid));
    Take();
    ExpectReserved(store, {3, 4, 5, 6, 7, 8, 9, 10, 11, 24, 25}, host);

    EXPECT_EQ((Slot<TarvResult, int32_t>(store, 12, -42)), 0);  // BeginUpdate
    TarvSerializableInPlace<UInt32> seven(7u);
    EXPECT_EQ((Slot<TarvResult, int32_t, int32_t, uint32_t, ITarvSerializable*>(store, 14, -42, 0,
                                                                                  0x4077001u, &seven)),
              0);  // SetValue
    EXPECT_EQ(Take(), Calls{"Store.SetValue 0 0x4077001"});
    EXPECT_EQ((Slot<TarvResult, int32_t>(store, 13, -42)), 0);  // EndUpdate
    EXPECT_TRUE(host.HasValue(0, 0x4077001u));

    TarvSerializableInPlace<UInt32> copy(0u);
    EXPECT_EQ((Slot<TarvResult, int32_t, uint32_t, ITarvSerializable*>(store, 15, 0, 0x4077001u, &copy)),
              0);  // GetValue
    EXPECT_EQ(copy.Value(), 7u);
    EXPECT_EQ((Slot<TarvResult, int32_t, uint32_t, ITarvSerializable*>(store, 15, 0, 0x4077002u, &copy)),
              TARV_E_NOTSET);
    ITarvSerializable* read = nullptr;
    EXPECT_EQ((Slot<TarvResult, int32_t, uint32_t, ITarvSerializable**>(store, 16, 0, 0x4077001u, &read)),
              0);  // ReadValue
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(static_cast<UInt32*>(read)->Value(), 7u);
    read->Release();

    EXPECT_TRUE((Slot<bool, int32_t>(store, 17, 0)));    // ProfileExists
    EXPECT_FALSE((Slot<bool, int32_t>(store, 17, 11)));
    EXPECT_EQ((Slot<TarvResult, int32_t, int32_t>(store, 18, 11, 0)), 0);  // CopyProfile
    EXPECT_TRUE(host.HasValue(11, 0x4077001u));
    EXPECT_EQ((Slot<uint32_t>(store, 20)), 2u);  // GetProfileCount
    int32_t profiles[4] = {};
    uint32_t count = 4;
    EXPECT_EQ((Slot<TarvResult, int32_t*, uint32_t*>(store, 21, profiles, &count)), 0);  // GetProfiles
    EXPECT_EQ(std::vector<int32_t>(profiles, profiles + count), (std::vector<int32_t>{0, 11}));
    EXPECT_EQ((Slot<uint32_t, int32_t>(store, 26, 11)), 1u);  // GetItemCount
    uint32_t ids[4] = {};
    count = 4;
    EXPECT_EQ((Slot<TarvResult, int32_t, uint32_t*, uint32_t*>(store, 27, 11, ids, &count)), 0);  // GetItemIds
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), std::vector<uint32_t>{0x4077001u});
    EXPECT_EQ((Slot<TarvResult, int32_t>(store, 19, 11)), 0);  // RemoveProfile
    EXPECT_FALSE(host.HasValue(11, 0x4077001u));
    EXPECT_EQ((Slot<uint32_t>(store, 20)), 1u);
    EXPECT_EQ((Slot<TarvResult>(store, 22)), 0);  // Commit
    EXPECT_EQ((Slot<TarvResult>(store, 23)), 0);  // Reload
    EXPECT_TRUE(host.HasValue(0, 0x4077001u)) << "neither commit nor reload loses a value";
    Release(store);
    Release(service);
}

TEST_F(ConfigSlots, Subscription) {
    void* subscription = Queried(IConfigSubscription::kIid);
    ASSERT_NE(subscription, nullptr);
    ExpectReserved(subscription, {4, 5, 7, 9, 10, 11, 12, 13}, host);

    auto* fake = new FakeConfigurable;
    IConfigurable* configurable = fake;
    IItemConfigConcerned* watcher = fake;
    EXPECT_EQ((Slot<TarvResult, uint32_t, IConfigurable*>(subscription, 3, 0x4055000u, configurable)),
              0);
    EXPECT_EQ(Take(), Calls{"Subscription.RegisterConfigurable 0x4055000"});
    EXPECT_EQ(host.Configurables(), 1);
    EXPECT_EQ((Slot<TarvResult, uint32_t, IItemConfigConcerned*>(subscription, 8, 0x4055000u, watcher)),
              0);
    EXPECT_EQ(Take(), Calls{"Subscription.RegisterConcerned 0x4055000"});
    EXPECT_EQ(host.Watchers(), 1);
    host.RaiseItemChanged(-2, 0x4055002u);
    EXPECT_EQ(fake->changed, (std::vector<FakeConfigurable::Write>{{0, -2, 0x4055002u}}));
    Take();

    EXPECT_EQ((Slot<TarvResult, uint32_t>(subscription, 14, 0x4055000u)), 0);  // UnregisterConcerned
    EXPECT_EQ(Take(), Calls{"Subscription.UnregisterConcerned 0x4055000"});
    EXPECT_EQ(host.Watchers(), 0);
    EXPECT_EQ(host.Configurables(), 1) << "the configurable stays registered";
    EXPECT_EQ((Slot<TarvResult, uint32_t>(subscription, 6, 0x4055000u)), 0);  // UnregisterConfigurable
    EXPECT_EQ(Take(), Calls{"Subscription.UnregisterConfigurable 0x4055000"});
    EXPECT_EQ(host.Configurables(), 0);
    EXPECT_EQ(fake->count.Value(), 1);
    fake->Release();
    Release(subscription);
}

}  // namespace
}  // namespace standin_test
