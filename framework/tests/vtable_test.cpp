// Calls operations by slot number through the table pointer, as a caller
// built by another compiler does, to prove the slot order (4-byte slots on
// i686, 8-byte ones natively and on x86_64).
#include <gtest/gtest.h>

#include <cstring>

#include <tarv/framework/collections.h>
#include <tarv/framework/configurable.h>
#include <tarv/framework/message.h>
#include <tarv/framework/value_list.h>
#include <tarv/standins/slot_call.h>

#include "fake_config.h"
#include "test_util.h"

namespace {

using tarv_test::Slot;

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

TEST(SlotOrder, CopyClearAndTheViews) {
    TarvLocalValue<std::u16string> source(u"abc");
    ITarvSerializable* text = CSimpleSerializable<std::u16string>::CreateInstance();
    Slot<void, ITarvSerializable*>(text, 10, &source);  // CopyFrom
    auto* typed = static_cast<CSimpleSerializable<std::u16string>*>(text);
    EXPECT_EQ(typed->Value(), u"abc");
    ISimpleSerializable* simple = nullptr;
    text->QueryInterface(ISimpleSerializable::kIid, reinterpret_cast<void**>(&simple));
    EXPECT_EQ((Slot<const void*>(simple, 0)), typed->Value().c_str());  // GetData
    Slot<void>(text, 4);  // Clear
    EXPECT_EQ(typed->Value(), u"");
    Slot<void*, uint32_t>(text, 12, 1u);

    ITarvSerializable* blob = new CBasicSerializable(u"k");
    IBasicTarvSerializable* typedBlob = nullptr;
    blob->QueryInterface(IBasicTarvSerializable::kIid, reinterpret_cast<void**>(&typedBlob));
    EXPECT_EQ((Slot<uint32_t>(typedBlob, 3)), 4u);              // GetSize
    EXPECT_EQ((Slot<uint32_t>(typedBlob, 4)), kBasicTypeText);  // GetType
    EXPECT_EQ(*static_cast<const char16_t*>(Slot<void*>(typedBlob, 5)), u'k');  // GetData
    EXPECT_EQ((Slot<int32_t>(typedBlob, 1)), 1);  // Release through the view

    ITarvSerializable* values = CSimpleSerializableList<int32_t>::CreateInstance();
    void* view = nullptr;
    values->QueryInterface(kIidSimpleSerializableList, &view);
    const int32_t x = -7;
    Slot<void, const int32_t*>(view, 1, &x);                   // Add
    EXPECT_EQ((Slot<uint32_t>(view, 0)), 1u);                   // GetCount
    int32_t got = 0;
    EXPECT_EQ((Slot<TarvResult, uint32_t, int32_t*>(view, 2, 0u, &got)), 0);  // GetAt
    EXPECT_EQ(got, -7);
    EXPECT_EQ((Slot<TarvResult, uint32_t>(view, 3, 1u)), TARV_E_INVALIDARG);  // RemoveAt
    Slot<void>(view, 4);                                        // Clear
    EXPECT_EQ((Slot<uint32_t>(view, 0)), 0u);

    ITarvSerializable* list = CTarvSerializableList::CreateInstance();
    Slot<void, ITarvSerializable*>(list, 13, blob);
    ITarvSerializable* element = nullptr;
    EXPECT_EQ((Slot<TarvResult, uint32_t, ITarvSerializable**>(list, 14, 0u, &element)), 0);  // GetAt
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(TarvSameTypeName(element->GetTypeName(), TarvTypeName::kBasic));
    element->Release();
    ITarvSerializable* map = CTarvSerializableMap::CreateInstance();
    EXPECT_EQ((Slot<TarvResult, ITarvSerializable*, ITarvSerializable*>(map, 14, blob, values)), 0);
    ITarvSerializable* key = nullptr;
    EXPECT_EQ((Slot<TarvResult, uint32_t, ITarvSerializable**>(map, 13, 0u, &key)), 0);  // GetKeyAt
    ITarvSerializable* found = nullptr;
    EXPECT_EQ((Slot<TarvResult, ITarvSerializable*, ITarvSerializable**>(map, 15, key, &found)), 0);  // Get
    EXPECT_TRUE(TarvSameTypeName(found->GetTypeName(), TarvTypeName::kInt32List));
    found->Release();
    key->Release();
    Slot<void>(map, 17);  // ClearAll
    EXPECT_EQ((Slot<uint32_t>(map, 12)), 0u);
    map->Release();
    list->Release();
    values->Release();
    blob->Release();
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

    const uint32_t one = 1, two = 2, three = 3;
    Slot<void, const uint32_t*>(&list, 9, &two);   // PushFront
    Slot<void, const uint32_t*>(&list, 9, &one);
    Slot<void, const uint32_t*>(&list, 8, &three);
    EXPECT_EQ(*(Slot<uint32_t*>(&list, 13)), 3u);   // Back
    void* last = Slot<void*>(&list, 4);             // Last
    EXPECT_EQ(*(Slot<uint32_t*>(last, 0)), 3u);     // Get
    Slot<void>(last, 2);                            // Prev
    void* clone = Slot<void*>(last, 5);             // Clone
    EXPECT_EQ(*(Slot<uint32_t*>(clone, 0)), 2u);
    Slot<void>(clone, 4);
    void* after = Slot<void*, void*>(&list, 5, last);  // Erase: the 2 goes
    EXPECT_EQ(*(Slot<uint32_t*>(after, 0)), 3u);
    Slot<void>(after, 4);
    Slot<void>(&list, 10);                          // PopBack
    EXPECT_EQ(list.GetCount(), 1u);
    Slot<void>(&list, 11);                          // PopFront
    EXPECT_EQ(list.GetCount(), 0u);

    // Factory slot 0 registers; archive slot 3 ends a read.
    Slot<void, const char16_t*, TarvCreator>(f, 0, u"class CSlotProbe *",
                                             &CSimpleSerializable<bool>::CreateInstance);
    EXPECT_EQ(f->Lookup(u"class CSlotProbe *"), &CSimpleSerializable<bool>::CreateInstance);
    CTarvArchive reading;
    reading.BeginRead();
    Slot<void>(&reading, 3);
    EXPECT_EQ(reading.GetReadPosition(), kArchiveIdle);
}

class Configurable final : public IConfigurableImpl {
public:
    Configurable() : IConfigurableImpl(0x400B000) {}
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    void* DeletingDestructor(uint32_t) override { return this; }
};

// Each operation answers its own slot number.
class SlotNumbers final : public IConfigurableImpl {
public:
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    TarvResult EnumerateIds(IList<uint32_t>*) override { return 4; }
    TarvResult BeginUpdate(int32_t) override { return 5; }
    TarvResult EndUpdate(int32_t) override { return 6; }
    TarvResult SetValue(int32_t, int32_t, uint32_t, ITarvSerializable*) override { return 7; }
    TarvResult GetValue(int32_t, uint32_t, ITarvSerializable*) override { return 8; }
    TarvResult ResetProfile(int32_t) override { return 9; }
    TarvResult CopyProfile(int32_t, int32_t) override { return 10; }
    TarvResult RemoveProfile(int32_t) override { return 11; }
    TarvResult Reserved12(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 12; }
    TarvResult Reserved13(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 13; }
    void* DeletingDestructor(uint32_t) override { return nullptr; }
};

TEST(SlotOrder, EveryConfigurableSlot) {
    SlotNumbers n;
    void* p = static_cast<IConfigurable*>(&n);
    EXPECT_EQ((Slot<TarvResult, void*>(p, 4, nullptr)), 4);
    EXPECT_EQ((Slot<TarvResult, int32_t>(p, 5, 0)), 5);
    EXPECT_EQ((Slot<TarvResult, int32_t>(p, 6, 0)), 6);
    EXPECT_EQ((Slot<TarvResult, int32_t, int32_t, uint32_t, void*>(p, 7, 0, 0, 0u, nullptr)), 7);
    EXPECT_EQ((Slot<TarvResult, int32_t, uint32_t, void*>(p, 8, 0, 0u, nullptr)), 8);
    EXPECT_EQ((Slot<TarvResult, int32_t>(p, 9, 0)), 9);
    EXPECT_EQ((Slot<TarvResult, int32_t, int32_t>(p, 10, 0, 0)), 10);
    EXPECT_EQ((Slot<TarvResult, int32_t>(p, 11, 0)), 11);
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>(p, 12, 0u, 0u, 0u, 0u, 0u)), 12);
    EXPECT_EQ((Slot<TarvResult, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>(p, 13, 0u, 0u, 0u, 0u, 0u)), 13);
    EXPECT_EQ((Slot<void*, uint32_t>(p, 14, 0u)), nullptr);
}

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
    ITarvSerializable* held = CSimpleSerializable<bool>::CreateInstance();
    fake::Result* r = new fake::Result(held, TARV_E_REJECTED);
    const auto* raw = reinterpret_cast<const uint8_t*>(static_cast<IConfigResult*>(r));
    TarvResult status = 0;
    ITarvSerializable* value = reinterpret_cast<ITarvSerializable*>(1);
    std::memcpy(&value, raw + sizeof(void*), sizeof(void*));
    std::memcpy(&status, raw + 2 * sizeof(void*), 4);
    EXPECT_EQ(value, held);
    EXPECT_EQ(status, TARV_E_REJECTED);
    r->Release();
}

}  // namespace
