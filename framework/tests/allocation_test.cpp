// The zero-allocation promises, measured with the counting allocator.
#include <gtest/gtest.h>

#include <tarv/framework/archive.h>
#include <tarv/framework/values.h>

#include "counting_allocator.h"
#include "test_util.h"

namespace {

TEST(Allocation, ArchivesOfUpTo512BytesAllocateNothing) {
    CTarvFactory::GetInstance();
    Bytes chunk(64, 0x5A);
    testalloc::Scope s;
    {
        CTarvArchive a(CTarvFactory::GetInstance());
        for (int i = 0; i < 8; ++i) {
            a.Write(chunk.data(), 1, 64);
        }
        EXPECT_EQ(a.GetLength(), 512u);
        a.BeginRead();
        uint8_t back[512];
        EXPECT_EQ(a.Read(back, 1, 512), 512u);
    }
    EXPECT_EQ(s.Allocations(), 0u);

    // The 513th byte is the first that needs the heap.
    CTarvArchive b;
    for (int i = 0; i < 8; ++i) {
        b.Write(chunk.data(), 1, 64);
    }
    testalloc::Scope t;
    b.Write(chunk.data(), 1, 1);
    EXPECT_GE(t.Allocations(), 1u);
}

TEST(Allocation, SmallValuesWriteReadAndCopyWithoutTheHeap) {
    TarvLocalValue<uint32_t> n(7);
    TarvLocalValue<bool> b(true);
    TarvLocalValue<std::u16string> text(u"short");  // fits the string's own buffer
    TarvLocalValue<uint32_t> n2;
    TarvLocalValue<std::u16string> text2;
    testalloc::Scope s;
    {
        CTarvArchive a(CTarvFactory::GetInstance());
        n.Serialize(&a);
        b.Serialize(&a);
        text.Serialize(&a);
        a.BeginRead();
        n2.Deserialize(&a);
        b.Deserialize(&a);
        text2.Deserialize(&a);
    }
    n2.CopyFrom(&n);
    uint32_t out = 0;
    GetSerializableValue(&n, out);
    EXPECT_EQ(s.Allocations(), 0u);
    EXPECT_EQ(n2.Value(), 7u);
    EXPECT_EQ(text2.Value(), u"short");
    EXPECT_EQ(out, 7u);
}

TEST(Allocation, FactoryLookupAllocatesNothing) {
    CTarvFactory* f = CTarvFactory::GetInstance();
    testalloc::Scope s;
    EXPECT_NE(f->Lookup(TarvTypeName::kInt64List), nullptr);
    EXPECT_EQ(f->Lookup(u"class CMissing *"), nullptr);
    EXPECT_EQ(s.Allocations(), 0u);
}

TEST(Allocation, ExhaustedMemoryBecomesFailureNotException) {
    // Every allocation fails: creators answer null, writes come up short,
    // containers report failure codes.
    CTarvArchive a;
    Bytes big(600, 1);
    testalloc::FailAll(true);
    ITarvSerializable* made = CSimpleSerializable<bool>::CreateInstance();
    const uint32_t wrote = a.Write(big.data(), 1, 600);
    testalloc::FailAll(false);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(wrote, 0u);
    EXPECT_EQ(a.GetLength(), 0u);

    TarvPtr<ITarvSerializableMap> map(static_cast<ITarvSerializableMap*>(
        CTarvFactory::GetInstance()->Create(TarvTypeName::kSerializableMap)));
    TarvLocalValue<std::u16string> key(u"a key longer than any small-string buffer");
    TarvLocalValue<uint32_t> value(1);
    for (uint64_t k = 1; k <= 6; ++k) {
        testalloc::FailNth(k);
        TarvResult r = 0;
        EXPECT_NO_THROW(r = map->Set(&key, &value));
        testalloc::FailNth(0);
        // Either stored, or refused with a failure code and nothing half-stored.
        EXPECT_TRUE(r == 0 || r == TARV_E_OUTOFMEMORY || r == TARV_E_FAIL) << r;
        ITarvSerializable* got = nullptr;
        if (r == 0) {
            ASSERT_EQ(map->Get(&key, &got), 0);
            got->Release();
        } else {
            EXPECT_EQ(map->Get(&key, &got), TARV_E_FAIL);
        }
    }
}

}  // namespace
