// Archives from outside: every claim larger than the bytes left ends the read
// with status 0x80000000, without an exception, without room made in
// proportion to the claim, and what was read before stays.
#include <gtest/gtest.h>

#include <functional>

#include <tarv/framework/collections.h>
#include <tarv/framework/message.h>
#include <tarv/framework/value_list.h>

#include "counting_allocator.h"
#include "test_util.h"

namespace {

struct Case {
    const char* what;
    Bytes body;  // after a leading good uint32 0x11223344
    std::function<void(CTarvArchive&)> read;
};

Bytes Huge(uint32_t claim, Bytes tail = {}) {
    Bytes b;
    PutU32(b, claim);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

template <class T>
std::function<void(CTarvArchive&)> ReadAs() {
    return [](CTarvArchive& a) {
        TarvPtr<ITarvSerializable> obj(T::CreateInstance());
        ASSERT_TRUE(obj);
        obj->Deserialize(&a);
    };
}

TEST(HostileArchive, OversizedClaimsAreRefusedCheaply) {
    Bytes listOfStrings;
    PutU32(listOfStrings, 0xFFFFFFFFu);
    PutWString(listOfStrings, u"a");
    const std::vector<Case> cases = {
        {"wide string length", Huge(0x7FFFFFFF, B({0x61, 0})),
         [](CTarvArchive& a) { std::u16string s; a.ReadWString(s); }},
        {"wide string length, top bit", Huge(0xFFFFFFFFu, B({0x61, 0})),
         [](CTarvArchive& a) { std::u16string s; a.ReadWString(s); }},
        {"narrow string length", Huge(0xFFFFFFF0u, B({'a'})),
         [](CTarvArchive& a) { std::string s; a.ReadString(s); }},
        {"wide string vector count", listOfStrings,
         [](CTarvArchive& a) { std::vector<std::u16string> v; a.ReadWStringVector(v); }},
        {"narrow string vector count", Huge(0x20000000u),
         [](CTarvArchive& a) { std::vector<std::string> v; a.ReadStringVector(v); }},
        {"4-byte vector count", Huge(0x40000001u, B({1, 2, 3, 4})),
         [](CTarvArchive& a) { std::vector<uint32_t> v; a.ReadVector(v); }},
        {"object map count", Huge(0xFFFFFFFFu),
         [](CTarvArchive& a) { std::map<std::u16string, TarvPtr<ITarvSerializable>> m; a.ReadObjectMap(m); }},
        {"object name", Huge(0xFFFFFFFFu), [](CTarvArchive& a) { EXPECT_EQ(a.ReadObject(), nullptr); }},
        {"typed blob size", Huge(0xFFFFFFF0u, B({1, 2, 3})), ReadAs<CBasicSerializable>()},
        {"serializable list count", Huge(0x3FFFFFFFu), ReadAs<CTarvSerializableList>()},
        {"serializable list count beyond vector", Huge(0xFFFFFFFFu), ReadAs<CTarvSerializableList>()},
        {"serializable map count", Huge(0xFFFFFFFFu), ReadAs<CTarvSerializableMap>()},
        {"bool list count", Huge(0xFFFFFFFFu, B({1})), ReadAs<CSimpleSerializableList<bool>>()},
        {"int list count", Huge(0x40000001u, B({1, 0, 0, 0})), ReadAs<CSimpleSerializableList<int32_t>>()},
        {"int64 list count", Huge(0x20000001u), ReadAs<CSimpleSerializableList<int64_t>>()},
        {"byte list count", Huge(0xFFFFFFFFu), ReadAs<CSimpleSerializableList<uint8_t>>()},
        {"wide string list count", Huge(0xFFFFFFFFu), ReadAs<CSimpleSerializableList<std::u16string>>()},
        {"narrow string list count", Huge(0xAAAAAAAAu), ReadAs<CSimpleSerializableList<std::string>>()},
        {"wide string value length", Huge(0x7FFFFFFFu), ReadAs<CSimpleSerializable<std::u16string>>()},
        {"narrow string value length", Huge(0x7FFFFFFFu), ReadAs<CSimpleSerializable<std::string>>()},
        {"envelope payload", Cat({B({0, 0xB0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}), Huge(0xFFFFFFF0u)}),
         ReadAs<CTarvMessageBase>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTarvArchive a(CTarvFactory::GetInstance());
        Bytes bytes;
        PutU32(bytes, 0x11223344);
        bytes.insert(bytes.end(), c.body.begin(), c.body.end());
        Load(a, bytes);
        uint32_t before = 0;
        ASSERT_EQ(a.Read(&before, 4, 1), 4u);
        testalloc::Scope s;
        EXPECT_NO_THROW(c.read(a));
        EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
        EXPECT_LT(s.AllocatedBytes(), 64u * 1024u);
    }
}

// Containers nest 63 deep, each claiming 0xFFFFFFFF elements; the innermost
// is each registered type in turn (every list, map and value list read path)
// and 1 MiB of bytes that read as no element follows. Every level is alive at
// once, so room made against the rest of the archive at each level would add
// up to many times the archive; the whole read stays within a small multiple.
TEST(HostileArchive, NestedClaimsMakeRoomForNoMoreThanTheBytes) {
    constexpr uint32_t kLevels = 63;
    constexpr uint32_t kClaim = 0xFFFFFFFFu;
    const Bytes filler(1u << 20, 0xFF);
    uint32_t typeCount = 0;
    const TarvFrameworkType* types = TarvFrameworkTypes(&typeCount);
    std::vector<const char16_t*> innermost;
    for (uint32_t t = 0; t < typeCount; ++t) {
        innermost.push_back(types[t].name);
    }
    innermost.push_back(TarvTypeName::kMessageBase);

    for (const char16_t* outer : {TarvTypeName::kSerializableList, TarvTypeName::kSerializableMap}) {
        const bool map = TarvSameTypeName(outer, TarvTypeName::kSerializableMap);
        for (const char16_t* inner : innermost) {
            SCOPED_TRACE(std::string(map ? "in maps: " : "in lists: ") +
                         std::string(inner, inner + std::char_traits<char16_t>::length(inner)));
            Bytes bytes;
            for (uint32_t level = 1; level < kLevels; ++level) {
                PutWString(bytes, outer);
                PutU32(bytes, kClaim);
                if (map) {
                    PutWString(bytes, u"k");
                }
            }
            PutWString(bytes, inner);
            PutU32(bytes, kClaim);
            bytes.insert(bytes.end(), filler.begin(), filler.end());
            CTarvArchive a(CTarvFactory::GetInstance());
            Load(a, bytes);

            testalloc::PeakScope peak;
            TarvPtr<ITarvSerializable> read;
            EXPECT_NO_THROW(read = a.ReadObject());
            EXPECT_TRUE(read);
            EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
            EXPECT_LE(peak.PeakBytes(), static_cast<int64_t>(a.GetLength()) * 3 / 2);
        }
    }
}

TEST(HostileArchive, ElementsReadBeforeTheShortfallStay) {
    Bytes bytes;
    PutU32(bytes, 1000);
    PutWString(bytes, u"one");
    PutWString(bytes, u"two");
    CTarvArchive a;
    Load(a, bytes);
    std::vector<std::u16string> v;
    a.ReadWStringVector(v);
    EXPECT_EQ(a.GetStatus(), kArchiveStatusFail);
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0], u"one");
    EXPECT_EQ(v[1], u"two");
    EXPECT_LE(v.size(), 3u);
}

TEST(HostileArchive, RandomBytesAsEveryTypeNeverCrash) {
    uint32_t count = 0;
    const TarvFrameworkType* types = TarvFrameworkTypes(&count);
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        Bytes bytes(1 + round % 97);
        for (uint8_t& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        for (uint32_t t = 0; t < count; ++t) {
            CTarvArchive a(CTarvFactory::GetInstance());
            Load(a, bytes);
            TarvPtr<ITarvSerializable> obj(types[t].creator());
            EXPECT_NO_THROW(obj->Deserialize(&a));
        }
    }
}

}  // namespace
