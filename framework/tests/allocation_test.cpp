// The zero-allocation promises, measured with the counting allocator.
#include <gtest/gtest.h>

#include <tarv/framework/archive.h>
#include <tarv/framework/collections.h>
#include <tarv/framework/value_list.h>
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

// Replacing a stored value while each allocation of the Set fails in turn:
// lack of memory is answered as such, never as bad data, and leaves the old
// value stored; only a value that could not be made at all takes the entry
// away (as an unregistered one does).
TEST(Allocation, SetThatRunsOutOfMemoryKeepsTheOldValue) {
    TarvSerializableInPlace<CBasicSerializable> key(u"k");
    TarvLocalValue<std::u16string> old(u"the old value, longer than a small-string buffer");
    TarvLocalValue<std::u16string> replacement(u"the new value, also longer than that buffer");
    auto valueUnder = [&key](CTarvSerializableMap* map) {
        ITarvSerializable* got = nullptr;
        std::u16string text;
        if (map->Get(&key, &got) == 0) {
            GetSerializableValue(got, text);
            got->Release();
        }
        return text;
    };
    uint64_t allocations = 0;
    {
        TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
        ASSERT_EQ(map->Set(&key, &old), 0);
        testalloc::Scope s;
        ASSERT_EQ(map->Set(&key, &replacement), 0);
        allocations = s.Allocations();
    }
    ASSERT_GE(allocations, 2u);  // the copy and its text at least
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        TarvPtr<CTarvSerializableMap> map(new CTarvSerializableMap());
        ASSERT_EQ(map->Set(&key, &old), 0);
        testalloc::FailNth(k);
        const TarvResult r = map->Set(&key, &replacement);
        testalloc::FailNth(0);
        if (r == TARV_E_OUTOFMEMORY) {
            EXPECT_EQ(valueUnder(map.Get()), old.Value());
        } else {
            EXPECT_EQ(r, TARV_E_FAIL);
            EXPECT_EQ(map->GetCount(), 0u);
        }
    }
}

}  // namespace

namespace {

// Every allocation of a nested read, copy and write fails in turn: nothing
// throws and nothing is left behind.
TEST(Allocation, EachFailingAllocationOfANestedCopyIsSurvived) {
    TarvPtr<ITarvSerializable> map(CTarvFactory::GetInstance()->Create(TarvTypeName::kSerializableMap));
    TarvPtr<ITarvSerializable> strings(CTarvFactory::GetInstance()->Create(TarvTypeName::kWStringList));
    TarvPtr<ITarvSerializable> list(CTarvFactory::GetInstance()->Create(TarvTypeName::kSerializableList));
    ASSERT_TRUE(map && strings && list);
    auto* names = static_cast<CSimpleSerializableList<std::u16string>*>(strings.Get());
    names->Add(u"a text long enough to need the heap for its characters");
    names->Add(u"short");
    TarvLocalValue<std::u16string> key(u"another key long enough to need the heap");
    static_cast<ITarvSerializableMap*>(map.Get())->Set(&key, strings.Get());
    static_cast<ITarvSerializableList*>(list.Get())->Add(map.Get());
    static_cast<ITarvSerializableList*>(list.Get())->Add(strings.Get());
    const Bytes wire = SerializeToBytes(list.Get());
    ASSERT_GT(wire.size(), 512u);

    auto run = [&wire] {
        CTarvArchive a(CTarvFactory::GetInstance());
        Load(a, wire);
        TarvPtr<ITarvSerializable> back(CTarvSerializableList::CreateInstance());
        if (back) {
            back->Deserialize(&a);
            TarvPtr<ITarvSerializable> copy(CTarvSerializableList::CreateInstance());
            if (copy) {
                copy->CopyFrom(back.Get());
            }
            CTarvArchive out(CTarvFactory::GetInstance());
            back->Serialize(&out);
        }
    };
    testalloc::Scope all;
    run();
    const uint64_t n = all.Allocations();
    ASSERT_GT(n, 10u);

    const int64_t live = testalloc::Live();
    for (uint64_t k = 1; k <= n; ++k) {
        testalloc::FailNth(k);
        EXPECT_NO_THROW(run());
        testalloc::FailNth(0);
        EXPECT_EQ(testalloc::Live(), live) << "allocation " << k << " of " << n << " failed";
    }
    // And with memory, the copy is exact.
    TarvPtr<ITarvSerializable> copy(CTarvSerializableList::CreateInstance());
    copy->CopyFrom(list.Get());
    EXPECT_EQ(SerializeToBytes(copy.Get()), wire);
}

}  // namespace
