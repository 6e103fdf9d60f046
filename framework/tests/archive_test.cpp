#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include <tarv/framework/archive.h>
#include <tarv/framework/collections.h>
#include <tarv/framework/values.h>

#include "test_util.h"

namespace {

TEST(Archive, The513thByteMovesAllDataToTheOverflowByteForByte) {
    CTarvArchive a;
    Bytes data(513);
    std::iota(data.begin(), data.end(), 0);
    ASSERT_EQ(a.Write(data.data(), 1, 512), 512u);
    EXPECT_TRUE(a.IsInline());
    EXPECT_TRUE(a.Overflow().empty());
    EXPECT_EQ(ArchiveBytes(a), Bytes(data.begin(), data.begin() + 512));
    ASSERT_EQ(a.Write(&data[512], 1, 1), 1u);
    EXPECT_FALSE(a.IsInline());
    EXPECT_EQ(a.GetLength(), 513u);
    ASSERT_EQ(a.Overflow().size(), 513u);
    EXPECT_EQ(a.Overflow(), data);
    // Growth continues in place.
    const uint8_t more[3] = {0xA, 0xB, 0xC};
    a.Write(more, 1, 3);
    EXPECT_EQ(a.GetLength(), 516u);
    EXPECT_EQ(a.Data()[513], 0xA);
    EXPECT_EQ(a.Data()[512], data[512]);
}

// The serializable classes read every archive they are handed through this
// class's fields, the service host's included: table pointer, factory,
// status, the 512-byte area, length, read position, overflow vector, and
// nothing after it.
TEST(Archive, FieldsLieWhereEveryModulesArchiveHasThem) {
    constexpr size_t ptr = sizeof(void*);
    constexpr size_t status = 2 * ptr;
    constexpr size_t inlineArea = status + 4;
    constexpr size_t length = inlineArea + 512;
    constexpr size_t position = length + 4;
    constexpr size_t overflow = (position + 4 + ptr - 1) / ptr * ptr;
    constexpr size_t end = overflow + sizeof(std::vector<uint8_t>);
    EXPECT_EQ(sizeof(CTarvArchive), end);

    CTarvArchive a(reinterpret_cast<ITarvFactory*>(0x1234));
    const uint8_t bytes[3] = {0xA1, 0xB2, 0xC3};
    a.Write(bytes, 1, 3);
    a.BeginRead();
    uint8_t one = 0;
    a.Read(&one, 1, 1);
    a.SetStatus(kArchiveStatusFail);
    const auto* raw = reinterpret_cast<const uint8_t*>(&a);
    ITarvFactory* factory = nullptr;
    uint32_t word = 0;
    std::memcpy(&factory, raw + ptr, ptr);
    EXPECT_EQ(factory, reinterpret_cast<ITarvFactory*>(0x1234));
    std::memcpy(&word, raw + status, 4);
    EXPECT_EQ(word, kArchiveStatusFail);
    EXPECT_EQ(raw[inlineArea + 2], 0xC3);
    std::memcpy(&word, raw + length, 4);
    EXPECT_EQ(word, 3u);
    std::memcpy(&word, raw + position, 4);
    EXPECT_EQ(word, 1u);
}

TEST(Archive, ReadsRunOutAtTheEndAndWhileIdle) {
    CTarvArchive a;
    const uint32_t v = 0x11223344;
    a.Write(&v, 4, 1);
    uint32_t out = 0;
    EXPECT_EQ(a.Read(&out, 4, 1), 0u);  // idle
    EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
    a.SetStatus(0);
    EXPECT_TRUE(a.BeginRead());
    EXPECT_EQ(a.Read(nullptr, 0, 0), 0u);  // zero bytes below the length: fine
    EXPECT_EQ(a.GetStatus(), 0u);
    EXPECT_EQ(a.Read(&out, 2, 2), 4u);
    EXPECT_EQ(out, v);
    a.BeginRead();  // a read in progress keeps its position
    EXPECT_EQ(a.GetReadPosition(), 4u);
    EXPECT_EQ(a.Read(&out, 0, 1), 0u);  // zero bytes at the end fails
    EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
    a.EndRead();
    a.BeginRead();
    EXPECT_EQ(a.GetReadPosition(), 0u);
    // Writing while reading appends and leaves the position.
    a.Write(&v, 4, 1);
    EXPECT_EQ(a.GetReadPosition(), 0u);
    EXPECT_EQ(a.GetLength(), 8u);
}

TEST(Archive, WideStringsCountTheirNulAndDropTrailingNuls) {
    CTarvArchive a;
    a.WriteWString(u"ab");
    EXPECT_EQ(ArchiveBytes(a), B({3, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0}));
    EXPECT_EQ(a.GetStatus(), 0u);

    CTarvArchive b;
    Load(b, B({5, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0, 0, 0, 0, 0}));
    std::u16string s = u"old";
    b.ReadWString(s);
    EXPECT_EQ(s, u"ab");
    EXPECT_EQ(b.GetStatus(), 0u);

    // Short: the string keeps its old value.
    CTarvArchive c;
    Load(c, B({3, 0, 0, 0, 0x61, 0}));
    s = u"old";
    c.ReadWString(s);
    EXPECT_EQ(s, u"old");
    EXPECT_EQ(c.GetStatus(), kArchiveStatusFail);
}

TEST(Archive, LongStringsRoundTripBeyondTheLocalBuffer) {
    CTarvArchive a(CTarvFactory::GetInstance());
    std::u16string longText(700, u'x');
    std::string narrow(300, 'y');
    a.WriteWString(longText);
    a.WriteString(narrow);
    a.BeginRead();
    std::u16string w;
    std::string n;
    a.ReadWString(w);
    a.ReadString(n);
    EXPECT_EQ(w, longText);
    EXPECT_EQ(n, narrow);
    EXPECT_EQ(a.GetStatus(), 0u);
}

TEST(Archive, UnregisteredNameReadsAsNullAfterConsumingTheName) {
    Bytes bytes;
    PutWString(bytes, u"class CNotRegistered *");
    PutU32(bytes, 7);
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, bytes);
    EXPECT_EQ(a.ReadObject(), nullptr);
    EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
    EXPECT_EQ(a.GetReadPosition(), 4u + 2u * 23u);

    // A name of 256 units or more is not consumed.
    Bytes longName;
    PutWString(longName, std::u16string(255, u'n'));
    CTarvArchive b(CTarvFactory::GetInstance());
    Load(b, longName);
    EXPECT_EQ(b.ReadObject(), nullptr);
    EXPECT_EQ(b.GetReadPosition(), 4u);
}

// A factory that knows nothing, so reading falls back to the module factory.
struct EmptyFactory final : ITarvFactory {
    int lookups = 0;
    void Register(const char16_t*, TarvCreator) override {}
    TarvCreator Lookup(const char16_t*) override {
        ++lookups;
        return nullptr;
    }
    void* DeletingDestructor(uint32_t) override { return this; }
};

TEST(Archive, ReadObjectFallsBackToTheModuleFactory) {
    TarvLocalValue<uint32_t> v(0xCAFEu);
    CTarvArchive w;
    w.WriteObject(&v);
    EmptyFactory empty;
    CTarvArchive a(&empty);
    Load(a, ArchiveBytes(w));
    TarvPtr<ITarvSerializable> obj(a.ReadObject());
    ASSERT_TRUE(obj);
    EXPECT_EQ(empty.lookups, 1);
    uint32_t out = 0;
    GetSerializableValue(obj.Get(), out);
    EXPECT_EQ(out, 0xCAFEu);
    EXPECT_EQ(a.GetStatus(), 0u);
}

TEST(Archive, VectorReaderTakesCountThenOneBlock) {
    CTarvArchive a;
    Load(a, B({2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    std::vector<uint32_t> v = {9, 9, 9};
    a.ReadVector(v);
    EXPECT_EQ(v, (std::vector<uint32_t>{1, 0xFFFFFFFFu}));
    EXPECT_EQ(a.GetStatus(), 0u);
}

TEST(Archive, ObjectMapKeepsTheFirstValueOfARepeatedKey) {
    TarvLocalValue<int32_t> one(1), two(2);
    CTarvArchive w;
    const uint32_t count = 2;
    w.Write(&count, 4, 1);
    w.WriteWString(u"k");
    w.WriteObject(&one);
    w.WriteWString(u"k");
    w.WriteObject(&two);
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, ArchiveBytes(w));
    std::map<std::u16string, TarvPtr<ITarvSerializable>> m;
    a.ReadObjectMap(m);
    ASSERT_EQ(m.size(), 1u);
    int32_t got = 0;
    GetSerializableValue(m[u"k"].Get(), got);
    EXPECT_EQ(got, 1);
}

TEST(Archive, NestingBeyondTheLimitIsRefused) {
    // 100 lists, each holding the next.
    Bytes bytes;
    for (int i = 0; i < 100; ++i) {
        PutU32(bytes, 1);
        PutWString(bytes, u"class CTarvSerializableList *");
    }
    PutU32(bytes, 0);
    Bytes top;
    PutWString(top, u"class CTarvSerializableList *");
    bytes = Cat({top, bytes});
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, bytes);
    TarvPtr<ITarvSerializable> obj(a.ReadObject());
    ASSERT_TRUE(obj);  // the outer lists were read as far as allowed
    EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
}

// The three ways a fixed-size field reaches an archive: the value writer the
// framework classes use, a scalar value's Serialize, and the slot every
// other module calls. All must put the same bytes where Write's rules put
// them, whatever the length before: in the inside area up to 512 bytes, all
// of it in the overflow past that.
TEST(Archive, FixedSizeFieldsLandAlikeOnBothSidesOfTheInsideArea) {
    const uint64_t value = 0x8877665544332211ull;
    const Bytes valueBytes = B({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    enum Writer { kValueWriter, kSerialize, kSlot };
    for (uint32_t before : {0u, 1u, 503u, 504u, 505u, 511u, 512u, 513u, 700u}) {
        for (Writer writer : {kValueWriter, kSerialize, kSlot}) {
            SCOPED_TRACE(testing::Message() << before << " bytes before, writer " << writer);
            Bytes filler(before);
            for (uint32_t i = 0; i < before; ++i) {
                filler[i] = static_cast<uint8_t>(i * 7 + 1);
            }
            CTarvArchive a;
            if (before != 0) {
                a.Write(filler.data(), 1, before);
            }
            TarvLocalValue<uint64_t> field(value);
            switch (writer) {
                case kValueWriter:
                    EXPECT_EQ(a.WriteValue(value), 8u);
                    break;
                case kSerialize:
                    a.SetStatus(kArchiveStatusFail);
                    field.Serialize(&a);
                    EXPECT_EQ(a.GetStatus(), kArchiveStatusOk);
                    break;
                case kSlot:
                    EXPECT_EQ(static_cast<ITarvArchive&>(a).Write(&value, 8, 1), 8u);
                    break;
            }
            const uint32_t total = before + 8;
            EXPECT_EQ(a.GetLength(), total);
            EXPECT_EQ(a.IsInline(), total <= CTarvArchive::kInline);
            EXPECT_EQ(a.Overflow().size(), total <= CTarvArchive::kInline ? 0u : total);
            EXPECT_EQ(ArchiveBytes(a), Cat({filler, valueBytes}));

            // Read back from where it landed, then one more fails and keeps.
            a.BeginRead();
            Bytes skipped(before + 1);
            if (before != 0) {
                ASSERT_EQ(a.Read(skipped.data(), 1, before), before);
            }
            TarvLocalValue<uint64_t> back(1);
            back.Deserialize(&a);
            EXPECT_EQ(back.Value(), value);
            EXPECT_EQ(a.GetStatus(), kArchiveStatusOk);
            uint32_t more = 0xA5A5A5A5u;
            EXPECT_EQ(a.ReadValue(more), 0u);
            EXPECT_EQ(more, 0xA5A5A5A5u);
            EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
            EXPECT_EQ(a.GetReadPosition(), total);
        }
    }
}

// The value reader takes its bytes where the data is: the overflow once the
// data moved there (the inside area then holds stale bytes), the inside area
// again after the owner's clear, and nothing from an idle or short archive.
TEST(Archive, ValueReaderTakesTheDataWhereItIsAndNothingThatIsNotThere) {
    CTarvArchive a;
    Bytes big(600, 0x5A);
    a.Write(big.data(), 1, 600);
    ASSERT_FALSE(a.IsInline());
    const uint32_t fresh = 0xC0FFEE01u;
    std::memcpy(a.Data(), &fresh, 4);  // the overflow only
    a.BeginRead();
    uint32_t got = 0;
    EXPECT_EQ(a.ReadValue(got), 4u);
    EXPECT_EQ(got, fresh);
    EXPECT_EQ(a.GetReadPosition(), 4u);

    // After the owner's clear the overflow keeps its size but the data is
    // inside again.
    a.ClearData();
    const uint16_t small = 0xBEEF;
    EXPECT_EQ(a.WriteValue(small), 2u);
    EXPECT_TRUE(a.IsInline());
    EXPECT_EQ(ArchiveBytes(a), B({0xEF, 0xBE}));
    uint16_t back = 0;
    EXPECT_EQ(a.ReadValue(back), 0u);  // idle
    EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
    EXPECT_EQ(back, 0u);
    a.BeginRead();
    a.SetStatus(kArchiveStatusOk);
    uint32_t tooWide = 7;
    EXPECT_EQ(a.ReadValue(tooWide), 0u);  // 2 bytes there, 4 asked
    EXPECT_EQ(tooWide, 7u);
    EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
    EXPECT_EQ(a.GetReadPosition(), 0u);
    EXPECT_EQ(a.ReadValue(back), 2u);
    EXPECT_EQ(back, small);
}

}  // namespace
