// Calls operations by slot number through the table pointer, as a caller
// built by another compiler does, to prove the slot order (4-byte slots on
// i686, 8-byte ones natively and on x86_64).
#include <gtest/gtest.h>

#include <cstring>

#include <tarv/framework/collections.h>
#include <tarv/framework/configurable.h>
#include <tarv/framework/message.h>
#include <tarv/framework/value_list.h>

#include "fake_config.h"
#include "test_util.h"

#if defined(_WIN32) && defined(__i386__)
#define TARV_TEST_THISCALL __attribute__((thiscall))
#else
#define TARV_TEST_THISCALL
#endif

namespace {

template <class R, class... A>
R Slot(void* object, int slot, A... args) {
    using Fn = R(TARV_TEST_THISCALL*)(void*, A...);
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}

TEST(SlotOrder, SerializableValue) {
    ITarvSerializable* v = CSimpleSerializable<uint32_t>::CreateInstance();
    void* p = v;
    EXPECT_EQ((Slot<int32_t>(p, 0)), 2);  // AddRef
    EXPECT_EQ((Slot<int32_t>(p, 1)), 1);  // Release
    void* out = nullptr;
    EXPECT_EQ((Slot<TarvResult, TarvIid, void**>(p, 2, ITarvSerializable::kIid, &out)), 0);
    EXPECT_EQ(out, p);
    Slot<int32_t>(p, 1);
    EXPECT_TRUE(TarvSameTypeName(Slot<const char16_t*>(p, 5), TarvTypeName::kUInt32));
    CTarvArchive a;
    const uint32_t seven = 7;
    a.Write(&seven, 4, 1);
    a.BeginRead();
    Slot<TarvResult, ITarvArchive*>(p, 9, &a);  // Deserialize
    CTarvArchive w;
    Slot<TarvResult, ITarvArchive*>(p, 8, &w);  // Serialize
    EXPECT_EQ(ArchiveBytes(w), B({7, 0, 0, 0}));
    Slot<void>(p, 3);  // Reset
    EXPECT_EQ(static_cast<CSimpleSerializable<uint32_t>*>(v)->Value(), 0u);
    EXPECT_EQ(Slot<ITarvMessageBase*>(p, 11), nullptr);  // Execute
    // The simple view: slot 1 GetSize.
    ISimpleSerializable* view = nullptr;
    v->QueryInterface(ISimpleSerializable::kIid, reinterpret_cast<void**>(&view));
    EXPECT_EQ((Slot<uint32_t>(view, 1)), 4u);
    Slot<void*, uint32_t>(p, 12, 1u);  // deleting destructor frees it
}

TEST(SlotOrder, ListMapAndEnvelope) {
    ITarvSerializable* list = CTarvSerializableList::CreateInstance();
    TarvLocalValue<int32_t> item(3);
    Slot<void, ITarvSerializable*>(list, 13, &item);        // Add
    EXPECT_EQ((Slot<uint32_t>(list, 12)), 1u);               // GetCount
    EXPECT_EQ((Slot<TarvResult, uint32_t>(list, 15, 5u)), TARV_E_INVALIDARG);  // RemoveAt
    Slot<void>(list, 16);                                    // Clear
    EXPECT_EQ((Slot<uint32_t>(list, 12)), 0u);
    Slot<void*, uint32_t>(list, 17, 1u);

    ITarvSerializable* map = CTarvSerializableMap::CreateInstance();
    TarvSerializableInPlace<CBasicSerializable> key(u"k");
    EXPECT_EQ((Slot<TarvResult, ITarvSerializable*, ITarvSerializable*>(map, 14, &key, &item)), 0);
    EXPECT_EQ((Slot<uint32_t>(map, 12)), 1u);
    EXPECT_EQ((Slot<TarvResult, ITarvSerializable*>(map, 16, &key)), 0);  // Remove
    Slot<void*, uint32_t>(map, 18, 1u);

    ITarvSerializable* reply = new CTarvMessageBase(TARV_E_FAIL);
    EXPECT_EQ((Slot<uint32_t>(reply, 12)), 0x400B000u);      // GetId
    EXPECT_EQ((Slot<int32_t>(reply, 13)), TARV_E_FAIL);       // GetResult
    EXPECT_EQ((Slot<ITarvSerializable*, ITarvFactory*>(reply, 14, nullptr)), nullptr);
    Slot<int32_t>(reply, 1);
}

TEST(SlotOrder, ArchiveFactoryAndLists) {
    CTarvArchive* a = CTarvArchive::Create();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE((Slot<bool>(a, 1)));  // IsValid
    const uint32_t v = 0xABCD;
    EXPECT_EQ((Slot<uint32_t, const void*, uint32_t, uint32_t>(a, 4, &v, 4u, 1u)), 4u);
    Slot<bool>(a, 2);  // BeginRead
    uint32_t back = 0;
    EXPECT_EQ((Slot<uint32_t, void*, uint32_t, uint32_t>(a, 5, &back, 2u, 2u)), 4u);
    EXPECT_EQ(back, v);
    Slot<void>(a, 0);  // Destroy

    ITarvFactory* f = CTarvFactory::GetInstance();
    EXPECT_EQ((Slot<TarvCreator, const char16_t*>(f, 1, TarvTypeName::kBool)),
              &CSimpleSerializable<bool>::CreateInstance);

    Tarv::ListInPlace<uint32_t, 1> list;
    const uint32_t id = 0x400B002;
    Slot<void, const uint32_t*>(&list, 8, &id);  // PushBack
    EXPECT_EQ((Slot<uint32_t>(&list, 7)), 1u);   // GetCount
    EXPECT_EQ(*(Slot<uint32_t*>(&list, 12)), id);  // Front
    void* it = Slot<void*>(&list, 3);            // Begin
    EXPECT_FALSE((Slot<bool>(it, 3)));           // IsEnd
    Slot<void>(it, 1);                            // Next
    EXPECT_TRUE((Slot<bool>(it, 3)));
    Slot<void>(it, 4);                            // Release
    Slot<void>(&list, 6);                         // Clear
    EXPECT_EQ(list.GetCount(), 0u);
}

class Configurable final : public IConfigurableImpl {
public:
    Configurable() : IConfigurableImpl(0x400B000) {}
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    void* DeletingDestructor(uint32_t) override { return this; }
};

TEST(SlotOrder, ConfigurableAndTransport) {
    Configurable c;
    void* p = static_cast<IConfigurable*>(&c);
    EXPECT_EQ((Slot<uint32_t>(p, 3)), 0x400B000u);  // GetId
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>(p, 13, 0u, 0u, 0u, 0u, 0u)),
              TARV_E_NOTSET);                        // Reserved13
    EXPECT_EQ((Slot<TarvResult, int32_t, uint32_t, ITarvSerializable*>(p, 8, 0, 1u, nullptr)),
              TARV_E_NOTSET);                        // GetValue

    fake::Transport t;
    TarvLocalValue<uint32_t> stored(5);
    t.answers = {{&stored, 0}};
    Tarv::ListInPlace<IConfigResult*, 1> results;
    EXPECT_EQ((Slot<TarvResult, int32_t, uint32_t, TarvCreator, ConfigResultList*>(
                  static_cast<IConfigTransport*>(&t), 6, 0, 9u,
                  &CSimpleSerializable<uint32_t>::CreateInstance, &results)),
              0);  // Query
    EXPECT_EQ(t.lastItem, 9u);
    TarvReleaseConfigResults(results);
    // The result's fields follow the table pointer.
    fake::Result* r = new fake::Result(nullptr, TARV_E_REJECTED);
    const auto* raw = reinterpret_cast<const uint8_t*>(static_cast<IConfigResult*>(r));
    TarvResult status = 0;
    std::memcpy(&status, raw + 2 * sizeof(void*), 4);
    EXPECT_EQ(status, TARV_E_REJECTED);
    r->Release();
}

}  // namespace
