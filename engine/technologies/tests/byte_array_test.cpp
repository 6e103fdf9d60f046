// The plug-in's byte-array value, linked in: its wire form, its slots by
// number, what it makes of hostile archives, and where its memory comes from.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/values.h>
#include <tarv/standins/engine_driver.h>

#include "balanced_test.h"
#include "byte_array.h"

namespace {

using standin::Slot;
using vebmdt::CSimpleSerializableByteArray;

constexpr int kSerialize = 8;
constexpr int kDeserialize = 9;
constexpr int kCopyFrom = 10;
constexpr int kDeletingDestructor = 12;
constexpr int kFreeData = 13;

std::vector<uint8_t> Bytes(const CTarvArchive& a) {
    return std::vector<uint8_t>(a.Data(), a.Data() + a.GetLength());
}

class ByteArrayTest : public vebmdt_test::BalancedTest {
protected:
    static CSimpleSerializableByteArray* Make(const std::vector<uint8_t>& bytes) {
        void* block = bytes.empty() ? nullptr : Qmalloc(bytes.size(), 0);
        if (block != nullptr) std::memcpy(block, bytes.data(), bytes.size());
        return CSimpleSerializableByteArray::Adopt(block, static_cast<uint32_t>(bytes.size()));
    }
    static std::vector<uint8_t> Held(CSimpleSerializableByteArray* a) {
        const auto* p = static_cast<const uint8_t*>(a->GetData());
        return std::vector<uint8_t>(p, p + a->GetSize());
    }
};

TEST_F(ByteArrayTest, WireFormIsTheLengthThenTheBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> wire;
    };
    const Case cases[] = {
        {{0x01, 0x02, 0x03}, {0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}},
        {{}, {0x00, 0x00, 0x00, 0x00}},
        {{0xFF}, {0x01, 0x00, 0x00, 0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        CSimpleSerializableByteArray* a = Make(c.bytes);
        ASSERT_NE(a, nullptr);
        CTarvArchive archive;
        archive.SetStatus(0x1234);  // neither write is framed: the status stays
        EXPECT_EQ((Slot<TarvResult, ITarvArchive*>(a, kSerialize, &archive)), 0x1234);
        EXPECT_EQ(Bytes(archive), c.wire);

        // And back, through the factory's creator, at the very end of the archive.
        archive.SetStatus(0);
        ITarvSerializable* back = CSimpleSerializableByteArray::CreateInstance();
        ASSERT_NE(back, nullptr);
        archive.BeginRead();
        EXPECT_EQ((Slot<TarvResult, ITarvArchive*>(back, kDeserialize, &archive)), 0);
        EXPECT_EQ(Held(static_cast<CSimpleSerializableByteArray*>(back)), c.bytes);
        back->Release();
        a->Release();
    }
}

TEST_F(ByteArrayTest, RegisteredAfterTheFrameworksTypesWithItsName) {
    TarvRegisterFrameworkTypes();
    vebmdt::RegisterPluginTypes();
    CTarvFactory* factory = CTarvFactory::GetInstance();
    ASSERT_EQ(factory->Entries().size(), 23u);
    EXPECT_EQ(factory->Entries().back().hash,
              TarvHashName(u"class CSimpleSerializableByteArray *"));
    for (size_t i = 0; i + 1 < factory->Entries().size(); ++i) {
        EXPECT_NE(factory->Entries()[i].hash, factory->Entries().back().hash) << "collides";
    }
    ITarvSerializable* made = factory->Create(u"class CSimpleSerializableByteArray *");
    ASSERT_NE(made, nullptr);
    auto* array = static_cast<CSimpleSerializableByteArray*>(made);
    EXPECT_EQ(array->RefCount(), 1);
    EXPECT_EQ(array->GetSize(), 0u);
    EXPECT_EQ(array->GetData(), nullptr);
    EXPECT_EQ(Blocks(), 1) << "the object comes from the engine's allocator";
    made->Release();
}

TEST_F(ByteArrayTest, HostileArchivesLeaveItEmptyAllocateNothingAndNeverRaise) {
    struct Case {
        const char* name;
        std::vector<uint8_t> archive;
    };
    const Case cases[] = {
        {"empty archive", {}},
        {"half a length", {0x05, 0x00}},
        {"length 5, three bytes", {0x05, 0x00, 0x00, 0x00, 1, 2, 3}},
        {"length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},
        {"length 0x80000000", {0x00, 0x00, 0x00, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimpleSerializableByteArray* a = Make({9, 9, 9, 9});  // an old value, freed first
        CTarvArchive archive;
        if (!c.archive.empty()) archive.Write(c.archive.data(), 1, static_cast<uint32_t>(c.archive.size()));
        archive.BeginRead();
        const uint32_t allocations = ZUTALLOC_Test_Allocations();
        const TarvResult r = Slot<TarvResult, ITarvArchive*>(a, kDeserialize, &archive);
        EXPECT_EQ(r, TARV_E_FAIL);
        EXPECT_TRUE(archive.Failed());
        EXPECT_EQ(a->GetSize(), 0u);
        EXPECT_EQ(a->GetData(), nullptr);
        EXPECT_EQ(ZUTALLOC_Test_Allocations(), allocations) << "a claim larger than the archive";
        EXPECT_EQ(Blocks(), 1);
        a->Release();
    }
}

TEST_F(ByteArrayTest, WithoutMemoryDeserializeFailsTheArchiveAndStaysEmpty) {
    CSimpleSerializableByteArray* a = Make({});
    CTarvArchive archive;
    const uint8_t wire[] = {2, 0, 0, 0, 0xAB, 0xCD};
    archive.Write(wire, 1, sizeof wire);
    archive.BeginRead();
    ZUTALLOC_Test_FailAllocation(1);
    EXPECT_EQ((Slot<TarvResult, ITarvArchive*>(a, kDeserialize, &archive)), TARV_E_FAIL);
    ZUTALLOC_Test_FailAllocation(0);
    EXPECT_EQ(a->GetSize(), 0u);
    a->Release();
}

// A byte array of another module: the same type name and wire form, a
// layout and slot table of its own. `claimed` is the length it writes, which
// may be more than the bytes it holds.
class ForeignByteArray final : public ITarvSerializable {
public:
    ForeignByteArray(std::vector<uint8_t> bytes, uint32_t claimed) : bytes_(std::move(bytes)), claimed_(claimed) {}
    int32_t AddRef() override { return ++refs_; }
    int32_t Release() override { return --refs_; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    void Reset() override {}
    void Clear() override {}
    const char16_t* GetTypeName() override { return u"class CSimpleSerializableByteArray *"; }
    void OnSerialized(ITarvArchive*) override {}
    void OnDeserialized(ITarvArchive*) override {}
    TarvResult Serialize(ITarvArchive* archive) override {
        archive->Write(&claimed_, 4, 1);
        if (!bytes_.empty()) archive->Write(bytes_.data(), 1, static_cast<uint32_t>(bytes_.size()));
        return 0;
    }
    TarvResult Deserialize(ITarvArchive*) override { return TARV_E_FAIL; }
    void CopyFrom(ITarvSerializable*) override {}
    ITarvMessageBase* Execute() override { return nullptr; }
    virtual void* DeletingDestructor(uint32_t) { return this; }

private:
    int32_t refs_ = 1;
    std::vector<uint8_t> bytes_;
    uint32_t claimed_;
};

TEST_F(ByteArrayTest, CopyFromTakesOnlyAnotherByteArray) {
    TarvLocalValue<int32_t> number(5);
    ForeignByteArray foreign({7, 8, 9, 10}, 4);
    ForeignByteArray foreignShort({7, 8}, 4);
    struct Case {
        const char* name;
        int source;  // 0 another array, 1 itself, 2 an int value, 3 null, 4 an empty array,
                     // 5 another module's array, 6 another module's array short of its length
        bool memory;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"another array", 0, true, {7, 8, 9, 10}},
        {"itself", 1, true, {1, 2, 3}},
        {"CSimpleSerializable<int>", 2, true, {1, 2, 3}},
        {"null", 3, true, {1, 2, 3}},
        {"an empty array", 4, true, {}},
        {"another array, without memory", 0, false, {1, 2, 3}},
        {"another module's array", 5, true, {7, 8, 9, 10}},
        {"another module's array, without memory", 5, false, {1, 2, 3}},
        {"another module's array short of its length", 6, true, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimpleSerializableByteArray* target = Make({1, 2, 3});
        CSimpleSerializableByteArray* other = Make(c.source == 4 ? std::vector<uint8_t>{}
                                                                 : std::vector<uint8_t>{7, 8, 9, 10});
        ITarvSerializable* const sources[] = {other, target, &number, nullptr, other, &foreign, &foreignShort};
        const int32_t blocks = Blocks();
        if (!c.memory) ZUTALLOC_Test_FailAllocation(1);
        Slot<void, ITarvSerializable*>(target, kCopyFrom, sources[c.source]);
        ZUTALLOC_Test_FailAllocation(0);
        EXPECT_EQ(Held(target), c.expected);
        EXPECT_EQ(Blocks(), blocks + (c.expected.empty() ? -1 : 0)) << "only the target's one block";
        if (c.source == 0) {
            EXPECT_EQ(Held(other), (std::vector<uint8_t>{7, 8, 9, 10})) << "the source is unchanged";
            if (c.memory) {
                EXPECT_NE(target->GetData(), other->GetData()) << "a copy of its own";
            }
        }
        target->Release();
        other->Release();
    }
}

TEST_F(ByteArrayTest, QueryInterfaceAnswersTheSerializableViewOnly) {
    CSimpleSerializableByteArray* a = Make({1});
    void* out = nullptr;
    EXPECT_EQ(a->QueryInterface(ITarvSerializable::kIid, &out), 0);
    EXPECT_EQ(out, static_cast<ITarvSerializable*>(a));
    EXPECT_EQ(a->RefCount(), 2);
    a->Release();
    out = nullptr;
    EXPECT_EQ(a->QueryInterface(ISimpleSerializable::kIid, &out), TARV_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(a->QueryInterface(ITarvSerializable::kIid, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(std::u16string(a->GetTypeName()), u"class CSimpleSerializableByteArray *");
    a->Release();
}

TEST_F(ByteArrayTest, FreeDataAndTheDeletingDestructorAtTheirSlots) {
    CSimpleSerializableByteArray* a = Make({1, 2, 3, 4, 5});
    EXPECT_EQ(Blocks(), 2);
    Slot<void>(a, kFreeData);
    EXPECT_EQ(a->GetSize(), 0u);
    EXPECT_EQ(a->GetData(), nullptr);
    EXPECT_EQ(Blocks(), 1);
    CSimpleSerializableByteArray* b = Make({6, 7});
    Slot<void*, uint32_t>(b, kDeletingDestructor, 1u);  // data, then the object
    EXPECT_EQ(Blocks(), 1);
    a->Release();
}

TEST_F(ByteArrayTest, AdoptWithoutMemoryFreesTheBlockItWasGiven) {
    void* block = Qmalloc(16, 0);
    ZUTALLOC_Test_FailAllocation(1);
    EXPECT_EQ(CSimpleSerializableByteArray::Adopt(block, 16), nullptr);
    ZUTALLOC_Test_FailAllocation(0);
}

}  // namespace
