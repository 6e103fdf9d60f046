/*
 * Checks the boxed values: their exact bytes, reading back, clearing, typed access and copying.
 * Values are written to an archive and compared with bytes spelled out by hand, or read into a
 * second object once BeginRead has switched the archive to reading. Copying and typed extraction
 * go by type name, not by C++ class, so objects with different layouts can still exchange values.
 * CBasicSerializable differs from the simple values in writing a size before its data and a type
 * tag after it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <tarv/framework/values.h>

#include "test_util.h"

namespace {

template <class T>
Bytes WireOf(const T& value) {
    TarvLocalValue<T> v(value);
    CTarvArchive a;
    EXPECT_EQ(v.Serialize(&a), 0);
    return ArchiveBytes(a);
}

TEST(SimpleValue, WireFormsAreLittleEndianAndExact) {
    EXPECT_EQ(WireOf(true), B({0x01}));
    EXPECT_EQ(WireOf(false), B({0x00}));
    EXPECT_EQ(WireOf<uint8_t>(0xAB), B({0xAB}));
    EXPECT_EQ(WireOf<uint16_t>(0x1234), B({0x34, 0x12}));
    EXPECT_EQ(WireOf<int32_t>(-2), B({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(WireOf<uint32_t>(0x0A0B0C0D), B({0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(WireOf<int64_t>(-1034), B({0xF6, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(WireOf<uint64_t>(0x0102030405060708ull), B({8, 7, 6, 5, 4, 3, 2, 1}));
    // As an IEEE 754 double 1.0 is 0x3FF0000000000000, written low byte first.
    EXPECT_EQ(WireOf(1.0), B({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // The count of 3 includes the NUL. It counts units, so it stands for 6 bytes here and for 3 in
    // the narrow string below.
    EXPECT_EQ(WireOf(std::u16string(u"ab")), B({3, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0}));
    EXPECT_EQ(WireOf(std::string("ab")), B({3, 0, 0, 0, 0x61, 0x62, 0}));
    // An empty string is not empty on the wire: it still writes a count of 1 and its NUL.
    EXPECT_EQ(WireOf(std::u16string()), B({1, 0, 0, 0, 0, 0}));
}

// The second object starts at the type's default and the callers pass other values, so equality
// shows that the bytes were really read.
template <class T>
void ExpectRoundTrip(const T& value) {
    TarvLocalValue<T> v(value);
    TarvLocalValue<T> back;
    CTarvArchive a;
    v.Serialize(&a);
    a.BeginRead();
    EXPECT_EQ(back.Deserialize(&a), 0);
    EXPECT_EQ(back.Value(), value);
}

TEST(SimpleValue, EveryTypeRoundTrips) {
    ExpectRoundTrip(true);
    ExpectRoundTrip<uint8_t>(200);
    ExpectRoundTrip<uint16_t>(65535);
    ExpectRoundTrip<int32_t>(-123456);
    ExpectRoundTrip<uint32_t>(0xFFFFFFFFu);
    ExpectRoundTrip<int64_t>(INT64_MIN);
    ExpectRoundTrip<uint64_t>(UINT64_MAX);
    ExpectRoundTrip(-0.25);
    // The last character lies above U+FFFF and takes two UTF-16 units, so a surrogate pair is
    // covered too.
    ExpectRoundTrip(std::u16string(u"\u00e9t\u00e9 \U0001F600"));
    ExpectRoundTrip(std::string("narrow"));
}

TEST(SimpleValue, ShortReadKeepsTheOldValue) {
    TarvLocalValue<uint32_t> v(77);
    CTarvArchive a;
    // Only two of the four bytes are there. The value stays 77 and is not half overwritten.
    Load(a, B({1, 2}));
    EXPECT_EQ(v.Deserialize(&a), TARV_E_FAIL);
    EXPECT_EQ(v.Value(), 77u);
    TarvLocalValue<bool> b(true);
    CTarvArchive empty;
    empty.BeginRead();
    b.Deserialize(&empty);
    EXPECT_TRUE(b.Value());
}

// The two calls split the work by kind: Reset zeroes a number but leaves a string alone, while
// Clear empties a string but leaves a number alone.
TEST(SimpleValue, ResetClearsScalarsAndClearEmptiesStrings) {
    TarvLocalValue<uint32_t> n(5);
    n.Clear();
    EXPECT_EQ(n.Value(), 5u);
    n.Reset();
    EXPECT_EQ(n.Value(), 0u);
    TarvLocalValue<std::u16string> s(u"text");
    s.Reset();
    EXPECT_EQ(s.Value(), u"text");
    s.Clear();
    EXPECT_EQ(s.Value(), u"");
}

TEST(SimpleValue, SimpleViewGivesDataAndSize) {
    TarvLocalValue<std::u16string> s(u"abc");
    TarvLocalValue<std::string> n("abc");
    TarvLocalValue<uint16_t> u(9);
    TarvLocalValue<bool> b(true);
    struct Row { ISimpleSerializable* view; uint32_t size; };
    // Sizes are in bytes and include the NUL of strings: (3 + 1) * 2 = 8 for the wide abc and 3 +
    // 1 = 4 for the narrow one.
    for (const Row& r : {Row{&s, 8}, Row{&n, 4}, Row{&u, 2}, Row{&b, 1}}) {
        EXPECT_EQ(r.view->GetSize(), r.size);
    }
    EXPECT_EQ(static_cast<const char16_t*>(s.GetData())[2], u'c');
    EXPECT_EQ(*static_cast<const uint16_t*>(u.GetData()), 9);
}

TEST(GetSerializableValue, OnlyEqualTypeNamesCopy) {
    TarvLocalValue<int32_t> i(42);
    // Starts at 99 to show that a mismatch overwrites the target. Both types are 32 bits wide, but
    // nothing is converted between them.
    uint32_t u = 99;
    GetSerializableValue(&i, u);
    EXPECT_EQ(u, 0u);  // different type name: the default
    int32_t same = 0;
    GetSerializableValue(&i, same);
    EXPECT_EQ(same, 42);
    std::u16string text = u"x";
    // A null object counts as a mismatch, so the old text is replaced by the empty default.
    GetSerializableValue(nullptr, text);
    EXPECT_EQ(text, u"");
}

// Another module's value: same type name and bytes, different layout.
struct ForeignUInt32 final : StubSerializable {
    // Pushes value further into the object, so a copy that relied on a fixed layout would go
    // wrong.
    uint64_t padding[3] = {1, 2, 3};
    uint32_t value = 0xDEADBEEF;
    ForeignUInt32() { name = u"class CSimpleSerializable<unsigned long> *"; }
    TarvResult Serialize(ITarvArchive* a) override {
        a->Write(&value, 4, 1);
        return 0;
    }
};

TEST(CopyFrom, WorksAcrossLayoutsWhenNameAndBytesMatch) {
    ForeignUInt32 foreign;
    TarvLocalValue<uint32_t> mine(1);
    // The value travels as bytes: foreign writes four of them through Serialize and mine reads
    // them, so neither needs to know the other's layout.
    mine.CopyFrom(&foreign);
    EXPECT_EQ(mine.Value(), 0xDEADBEEFu);
    TarvLocalValue<int32_t> other(5);
    other.CopyFrom(&foreign);  // different name: ignored
    EXPECT_EQ(other.Value(), 5);
    // Null leaves the old value in place, unlike GetSerializableValue, which falls back to the
    // default.
    other.CopyFrom(nullptr);
    EXPECT_EQ(other.Value(), 5);
}

TEST(BasicSerializable, WireFormsFromIntegerAndText) {
    TarvSerializableInPlace<CBasicSerializable> five(5);
    // Size 4, the data, then the tag, which is 7 for an integer and 5 for the text below. The text
    // size is in bytes with the NUL, (2 + 1) * 2 = 6.
    EXPECT_EQ(SerializeToBytes(&five), B({4, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0}));
    TarvSerializableInPlace<CBasicSerializable> ab(u"ab");
    EXPECT_EQ(SerializeToBytes(&ab), B({6, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0, 5, 0, 0, 0}));
    TarvSerializableInPlace<CBasicSerializable> empty;
    EXPECT_EQ(SerializeToBytes(&empty), B({0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BasicSerializable, EightBytesStayInsideNineGoToTheHeap) {
    // Three letters and the NUL take (3 + 1) * 2 = 8 bytes and just fit inside the object; a
    // fourth letter makes it 10.
    TarvSerializableInPlace<CBasicSerializable> three(u"abc");  // 8 bytes
    EXPECT_EQ(three.GetSize(), 8u);
    EXPECT_FALSE(three.OnHeap());
    TarvSerializableInPlace<CBasicSerializable> four(u"abcd");  // 10 bytes
    EXPECT_EQ(four.GetSize(), 10u);
    EXPECT_TRUE(four.OnHeap());
    // A round trip through the heap form.
    CTarvArchive a;
    four.Serialize(&a);
    a.BeginRead();
    // Starts as a small integer held inside the object, so reading has to replace the tag as well
    // as the data.
    TarvSerializableInPlace<CBasicSerializable> back(7);
    EXPECT_EQ(back.Deserialize(&a), 0);
    EXPECT_EQ(back.GetType(), kBasicTypeText);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(back.GetData())), u"abcd");
    back.Reset();
    EXPECT_EQ(back.GetSize(), 0u);
    EXPECT_EQ(back.GetType(), 0u);
    EXPECT_FALSE(back.OnHeap());
}

TEST(BasicSerializable, OtherTagsAreCarriedUnchanged) {
    CTarvArchive a;
    // The tag 9 is neither the integer nor the text tag. The size comes first, so the data can be
    // read without understanding the tag.
    Load(a, B({2, 0, 0, 0, 0xAA, 0xBB, 9, 0, 0, 0}));
    TarvSerializableInPlace<CBasicSerializable> v;
    EXPECT_EQ(v.Deserialize(&a), 0);
    EXPECT_EQ(v.GetType(), 9u);
    EXPECT_EQ(SerializeToBytes(&v), B({2, 0, 0, 0, 0xAA, 0xBB, 9, 0, 0, 0}));
}

}  // namespace
