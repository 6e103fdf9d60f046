#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <tarv/framework/collections.h>
#include <tarv/framework/value_list.h>

#include "test_util.h"

namespace {

template <class T>
T ValueOf(ITarvSerializable* obj) {
    T out{};
    GetSerializableValue(obj, out);
    return out;
}

TEST(SerializableMap, WritesKeysInCodeUnitOrder) {
    TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
    TarvLocalValue<std::u16string> kb(u"b"), ka(u"a");
    TarvLocalValue<bool> t(true), f(false);
    ASSERT_EQ(map->Set(&kb, &t), 0);
    ASSERT_EQ(map->Set(&ka, &f), 0);
    Bytes expected;
    PutU32(expected, 2);
    PutWString(expected, u"a");
    PutWString(expected, u"class CSimpleSerializable<bool> *");
    expected.push_back(0);
    PutWString(expected, u"b");
    PutWString(expected, u"class CSimpleSerializable<bool> *");
    expected.push_back(1);
    EXPECT_EQ(SerializeToBytes(map.Get()), expected);

    // And reads back the same.
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, expected);
    TarvPtr<CTarvSerializableMap> back(new CTarvSerializableMap());
    EXPECT_EQ(back->Deserialize(&a), 0);
    EXPECT_EQ(back->GetCount(), 2u);
    EXPECT_EQ(SerializeToBytes(back.Get()), expected);
}

TEST(SerializableMap, IntegerKeysBecomeHexText) {
    TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
    TarvSerializableInPlace<CBasicSerializable> key(42);
    TarvLocalValue<uint32_t> v(7);
    ASSERT_EQ(map->Set(&key, &v), 0);
    ITarvSerializable* got = nullptr;
    ASSERT_EQ(map->Get(&key, &got), 0);
    EXPECT_EQ(ValueOf<uint32_t>(got), 7u);
    got->Release();
    ITarvSerializable* k = nullptr;
    ASSERT_EQ(map->GetKeyAt(0, &k), 0);
    TarvPtr<IBasicTarvSerializable> basic = TarvQuery<IBasicTarvSerializable>(k);
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->GetType(), kBasicTypeText);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(basic->GetData())), u"0x0000002A");
    basic.Reset();
    EXPECT_EQ(k->Release(), 0);
    EXPECT_EQ(map->Remove(&key), 0);
    EXPECT_EQ(map->GetCount(), 0u);
    EXPECT_EQ(map->Remove(&key), TARV_E_FAIL);
}

TEST(SerializableMap, SecondSetReplacesAndUnregisteredValueRemoves) {
    TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
    TarvSerializableInPlace<CBasicSerializable> key(u"k");
    TarvLocalValue<int32_t> one(1), two(2);
    ASSERT_EQ(map->Set(&key, &one), 0);
    ASSERT_EQ(map->Set(&key, &two), 0);
    EXPECT_EQ(map->GetCount(), 1u);
    ITarvSerializable* got = nullptr;
    ASSERT_EQ(map->Get(&key, &got), 0);
    EXPECT_EQ(ValueOf<int32_t>(got), 2);
    got->Release();

    StubSerializable unregistered;
    unregistered.name = u"class CUnregistered *";
    EXPECT_EQ(map->Set(&key, &unregistered), TARV_E_FAIL);
    EXPECT_EQ(map->GetCount(), 0u);
}

TEST(SerializableMap, KeyKindsAndTheirFailures) {
    TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
    TarvLocalValue<std::u16string> wide(u"a");
    TarvLocalValue<int32_t> value(3), notAKey(1);
    TarvSerializableInPlace<CBasicSerializable> text(u"a");
    ASSERT_EQ(map->Set(&wide, &value), 0);  // a wide-string value as key
    ITarvSerializable* got = nullptr;
    EXPECT_EQ(map->Get(&text, &got), 0);    // found under the same text
    got->Release();
    EXPECT_EQ(map->Get(&wide, &got), 0);    // the simple view as key
    got->Release();

    TarvSerializableInPlace<CBasicSerializable> odd;
    odd.AllocateData(4);
    odd.SetType(9);
    EXPECT_EQ(map->Set(&notAKey, &value), TARV_E_NOINTERFACE);
    EXPECT_EQ(map->Set(&odd, &value), TARV_E_FAIL);
    EXPECT_EQ(map->Get(&odd, &got), TARV_E_FAIL);
    TarvLocalValue<bool> boolKey(true);
    EXPECT_EQ(map->Get(&boolKey, &got), TARV_E_FAIL);  // simple view, empty text: absent
    EXPECT_EQ(map->Remove(&wide), TARV_E_FAIL);  // Remove takes only typed blobs
    EXPECT_EQ(map->GetCount(), 1u);
    EXPECT_EQ(map->GetKeyAt(1, &got), TARV_E_INVALIDARG);
    EXPECT_EQ(map->GetKeyAt(0, nullptr), TARV_E_INVALIDARG);

    const uint32_t n = 0x10;
    EXPECT_EQ(ITarvSerializableMap::SetUInt32(map.Get(), u"n", &n), 0);
    TarvSerializableInPlace<CBasicSerializable> nKey(u"n");
    ASSERT_EQ(map->Get(&nKey, &got), 0);
    TarvPtr<IBasicTarvSerializable> basic = TarvQuery<IBasicTarvSerializable>(got);
    EXPECT_EQ(basic->GetType(), kBasicTypeInt32);
    EXPECT_EQ(*static_cast<const uint32_t*>(basic->GetData()), 0x10u);
    basic.Reset();
    got->Release();
}

TEST(SerializableList, GoldenFormsAndRoundTrip) {
    TarvPtr<CTarvSerializableList> list(new CTarvSerializableList());
    EXPECT_EQ(SerializeToBytes(list.Get()), B({0, 0, 0, 0}));
    TarvLocalValue<bool> t(true);
    list->Add(&t);
    Bytes expected;
    PutU32(expected, 1);
    PutWString(expected, u"class CSimpleSerializable<bool> *");
    expected.push_back(1);
    EXPECT_EQ(SerializeToBytes(list.Get()), expected);

    // The list holds a copy, not the caller's object.
    t.SetValue(false);
    ITarvSerializable* first = nullptr;
    ASSERT_EQ(list->GetAt(0, &first), 0);
    EXPECT_NE(first, static_cast<ITarvSerializable*>(&t));
    EXPECT_TRUE(ValueOf<bool>(first));
    first->Release();
}

TEST(SerializableList, IndexErrorsAndUnregisteredAdds) {
    TarvPtr<CTarvSerializableList> list(new CTarvSerializableList());
    list->Add(nullptr);
    TarvLocalValue<int32_t> a(1), b(2), c(3);
    list->Add(&a);
    list->Add(&b);
    list->Add(&c);
    ITarvSerializable* out = nullptr;
    EXPECT_EQ(list->GetAt(3, &out), TARV_E_INVALIDARG);
    EXPECT_EQ(list->GetAt(0, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(list->RemoveAt(3), TARV_E_INVALIDARG);
    EXPECT_EQ(list->RemoveAt(1), 0);
    ASSERT_EQ(list->GetCount(), 2u);
    ASSERT_EQ(list->GetAt(1, &out), 0);
    EXPECT_EQ(ValueOf<int32_t>(out), 3);
    out->Release();
    list->Clear();
    EXPECT_EQ(list->GetCount(), 0u);
}

TEST(SerializableList, FailedReadKeepsWhatCameAndWritesOnlyRealElements) {
    // Three announced, one good element, then an unregistered one.
    Bytes bytes;
    PutU32(bytes, 3);
    PutWString(bytes, u"class CSimpleSerializable<int> *");
    PutU32(bytes, 5);
    PutWString(bytes, u"class CNope *");
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, bytes);
    TarvPtr<CTarvSerializableList> list(new CTarvSerializableList());
    EXPECT_EQ(list->Deserialize(&a), TARV_E_FAIL);
    ASSERT_EQ(list->GetCount(), 2u);  // the good element and the null one
    ITarvSerializable* second = reinterpret_cast<ITarvSerializable*>(1);
    ASSERT_EQ(list->GetAt(1, &second), 0);
    EXPECT_EQ(second, nullptr);
    // Written again, the null element is left out of count and body.
    Bytes again;
    PutU32(again, 1);
    PutWString(again, u"class CSimpleSerializable<int> *");
    PutU32(again, 5);
    EXPECT_EQ(SerializeToBytes(list.Get()), again);
}

TEST(SerializableMap, FailedObjectLeavesKeyWithNullAndIsNotWrittenBack) {
    Bytes bytes;
    PutU32(bytes, 2);
    PutWString(bytes, u"a");
    PutWString(bytes, u"class CSimpleSerializable<int> *");
    PutU32(bytes, 1);
    PutWString(bytes, u"b");
    PutWString(bytes, u"class CNope *");
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, bytes);
    TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
    EXPECT_EQ(map->Deserialize(&a), TARV_E_FAIL);
    ASSERT_EQ(map->GetCount(), 2u);
    EXPECT_FALSE(map->GetEntries().at(u"b"));
    Bytes again;
    PutU32(again, 1);
    PutWString(again, u"a");
    PutWString(again, u"class CSimpleSerializable<int> *");
    PutU32(again, 1);
    EXPECT_EQ(SerializeToBytes(map.Get()), again);
}

// A value from another module whose bytes do not read back as the type it
// names: the copy a container makes of it comes out short.
struct ShortValue : StubSerializable {
    Bytes wire;
    TarvResult Serialize(ITarvArchive* a) override {
        if (!wire.empty()) {
            a->Write(wire.data(), 1, static_cast<uint32_t>(wire.size()));
        }
        return 0;
    }
};

std::vector<ShortValue> ShortValues() {
    Bytes wide;
    PutU32(wide, 5);
    wide.insert(wide.end(), {'a', 0, 'b', 0});
    Bytes list;
    PutU32(list, 2);
    PutWString(list, TarvTypeName::kInt32);
    PutU32(list, 7);
    Bytes map;
    PutU32(map, 1);
    PutWString(map, u"a");
    Bytes ints;
    PutU32(ints, 3);
    PutU32(ints, 1);
    PutU32(ints, 2);
    const std::vector<std::pair<const char16_t*, Bytes>> rows = {
        {TarvTypeName::kInt32, B({1, 2})},       // two of four bytes
        {TarvTypeName::kBool, {}},                // nothing at all
        {TarvTypeName::kWString, wide},           // five units announced, two there
        {TarvTypeName::kBasic, B({4, 0, 0, 0, 1, 2, 3, 4})},  // no tag
        {TarvTypeName::kSerializableList, list},  // two elements announced, one there
        {TarvTypeName::kSerializableMap, map},    // a key without its value
        {TarvTypeName::kInt32List, ints},         // three announced, two there
    };
    std::vector<ShortValue> out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        out[i].name = rows[i].first;
        out[i].wire = rows[i].second;
    }
    return out;
}

std::string Utf8(const char16_t* text) {
    return std::string(text, text + std::char_traits<char16_t>::length(text));
}

TEST(SerializableMap, ShortCopyLeavesTheEntryAndAnswersBadData) {
    TarvSerializableInPlace<CBasicSerializable> textKey(u"k");
    TarvSerializableInPlace<CBasicSerializable> intKey(42);
    TarvLocalValue<std::u16string> wideKey(u"k");
    const std::vector<std::pair<const char*, ITarvSerializable*>> keys = {
        {"text key", &textKey}, {"integer key", &intKey}, {"wide-string value key", &wideKey}};
    for (ShortValue& value : ShortValues()) {
        for (const auto& [what, key] : keys) {
            SCOPED_TRACE(Utf8(value.name) + ", " + what);
            TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
            TarvLocalValue<int32_t> stored(1);
            ASSERT_EQ(map->Set(key, &stored), 0);
            const Bytes before = SerializeToBytes(map.Get());

            EXPECT_EQ(map->Set(key, &value), TARV_E_BADDATA);
            EXPECT_EQ(map->GetCount(), 1u);
            ITarvSerializable* got = nullptr;
            ASSERT_EQ(map->Get(key, &got), 0);
            EXPECT_EQ(ValueOf<int32_t>(got), 1);
            EXPECT_EQ(got->Release(), 1);  // the map's own reference is left
            EXPECT_EQ(SerializeToBytes(map.Get()), before);
        }
    }
}

TEST(SerializableMap, KeyWhoseCopyComesOutShortAnswersBadData) {
    TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
    TarvLocalValue<std::u16string> goodKey(u"ab");
    TarvLocalValue<int32_t> one(1), two(2);
    ASSERT_EQ(map->Set(&goodKey, &one), 0);
    const Bytes before = SerializeToBytes(map.Get());
    for (ShortValue& key : ShortValues()) {
        if (!TarvSameTypeName(key.name, TarvTypeName::kWString)) {
            continue;  // only a wide-string value is taken as a key by copying it
        }
        EXPECT_EQ(map->Set(&key, &two), TARV_E_BADDATA);
        EXPECT_EQ(SerializeToBytes(map.Get()), before);
    }
}

TEST(SerializableList, ShortCopyAddsNothingAndKeepsTheElements) {
    TarvPtr<CTarvSerializableList> list(new CTarvSerializableList());
    TarvLocalValue<int32_t> one(1);
    TarvLocalValue<std::u16string> text(u"two");
    list->Add(&one);
    list->Add(&text);
    const Bytes before = SerializeToBytes(list.Get());
    for (ShortValue& value : ShortValues()) {
        SCOPED_TRACE(Utf8(value.name));
        list->Add(&value);
        EXPECT_EQ(list->GetCount(), 2u);
        EXPECT_EQ(SerializeToBytes(list.Get()), before);
    }
}

TEST(SerializableContainers, NestedCopiesSurviveCopyFrom) {
    TarvPtr<CTarvSerializableMap> inner(new CTarvSerializableMap());
    TarvLocalValue<std::u16string> name(u"x");
    TarvLocalValue<double> d(2.5);
    inner->Set(&name, &d);
    TarvPtr<CTarvSerializableList> list(new CTarvSerializableList());
    list->Add(inner.Get());
    TarvPtr<CTarvSerializableList> copy(new CTarvSerializableList());
    copy->CopyFrom(list.Get());
    EXPECT_EQ(SerializeToBytes(copy.Get()), SerializeToBytes(list.Get()));
}

}  // namespace
