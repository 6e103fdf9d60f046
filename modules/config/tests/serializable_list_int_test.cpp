#include "serializable_list_int.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/values.h>

#include "test_util.h"

namespace ctrlcfg {
namespace {

using ListInPlace = TarvInterfaceInPlace<CSerializableListInt>;

// A host-side list of its own layout: the same type name and wire form.
struct HostIntList : StubSerializable {
    explicit HostIntList(std::vector<int32_t> v) : values(std::move(v)) { name = kListIntTypeName; }
    TarvResult Serialize(ITarvArchive* archive) override {
        uint32_t n = uint32_t(values.size());
        archive->Write(&n, 4, 1);
        for (int32_t v : values) {
            archive->Write(&v, 4, 1);
        }
        return 0;
    }
    std::vector<int32_t> pad{1, 2, 3};  // another layout than ours
    std::vector<int32_t> values;
};

TEST(SerializableListInt, WireForm) {
    ListInPlace list;
    list.Elements() = {5, 7};
    CTarvArchive a;
    a.SetStatus(0x12345678u);
    list.Serialize(&a);
    EXPECT_EQ(ArchiveBytes(a), B({2, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(a.GetStatus(), 0x12345678u) << "unframed writes keep the status";

    ListInPlace empty;
    CTarvArchive b;
    empty.Serialize(&b);
    EXPECT_EQ(ArchiveBytes(b), B({0, 0, 0, 0}));

    a.SetReadPosition(0);
    ListInPlace back;
    back.Deserialize(&a);
    EXPECT_EQ(back.Elements(), (std::vector<uint32_t>{5, 7}));
}

TEST(SerializableListInt, ShortArchive) {
    // Three announced, two present: three zero elements and the failure status.
    CTarvArchive a;
    Load(a, B({3, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0}));
    ListInPlace list;
    list.Deserialize(&a);
    EXPECT_EQ(list.Elements(), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(a.GetStatus(), 0x80000000u);

    // A count far beyond the data allocates nothing for it.
    CTarvArchive huge;
    Load(huge, B({0x01, 0x00, 0x00, 0x40, 1, 0, 0, 0}));
    ListInPlace big;
    big.Deserialize(&huge);
    EXPECT_TRUE(big.Elements().empty());
    EXPECT_EQ(huge.GetStatus(), 0x80000000u);
}

TEST(SerializableListInt, CopyFromByTypeName) {
    RegisterModuleTypes();
    HostIntList host({11, -1, 0x401D001});
    ListInPlace list;
    list.CopyFrom(&host);
    EXPECT_EQ(list.Elements(), (std::vector<uint32_t>{11, 0xFFFFFFFFu, 0x401D001}));

    HostIntList other({4});
    other.name = TarvTypeName::kInt32List;
    list.CopyFrom(&other);
    EXPECT_EQ(list.Elements().size(), 3u) << "another type name leaves the list as it was";
}

TEST(SerializableListInt, CreatorAndRegistration) {
    RegisterModuleTypes();
    CTarvFactory* factory = CTarvFactory::GetInstance();
    ASSERT_FALSE(factory->Entries().empty());
    EXPECT_EQ(factory->Entries().front().hash, TarvHashName(kListIntTypeName))
        << "the integer list is registered before the framework types";
    ITarvSerializable* made = factory->Create(kListIntTypeName);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(static_cast<CSerializableListInt*>(made)->Elements().empty());
    EXPECT_EQ(made->Release(), 0);

    void* view = nullptr;
    ListInPlace list;
    EXPECT_EQ(list.QueryInterface(ISimpleSerializable::kIid, &view), TARV_E_NOINTERFACE);
    EXPECT_EQ(list.QueryInterface(ITarvSerializable::kIid, &view), 0);
    EXPECT_EQ(view, static_cast<ITarvSerializable*>(&list));
    list.Release();
}

TEST(SetSerializableValue, TypedForms) {
    RegisterModuleTypes();
    TarvLocalValue<bool> b;
    TarvLocalValue<uint32_t> u32;
    TarvLocalValue<int64_t> i64;
    TarvLocalValue<uint64_t> u64;
    TarvLocalValue<std::u16string> wide;
    TarvLocalValue<std::string> narrow;

    const bool yes = true;
    const uint32_t n32 = 0xDEADBEEFu;
    const int64_t n64 = -5;
    const uint64_t m64 = 1ull << 40;
    SetSerializableValue(&b, &yes);
    SetSerializableValue(&u32, &n32);
    SetSerializableValue(&i64, &n64);
    SetSerializableValue(&u64, &m64);
    SetSerializableValue(&wide, u"text");
    SetSerializableValue(&narrow, "narrow");
    EXPECT_TRUE(b.Value());
    EXPECT_EQ(u32.Value(), n32);
    EXPECT_EQ(i64.Value(), n64);
    EXPECT_EQ(u64.Value(), m64);
    EXPECT_EQ(wide.Value(), u"text");
    EXPECT_EQ(narrow.Value(), "narrow");
    SetSerializableValue(&wide, std::u16string(u"object"));
    EXPECT_EQ(wide.Value(), u"object");

    // Mismatching targets are left alone.
    SetSerializableValue(&u32, &yes);
    SetSerializableValue(&b, &n32);
    SetSerializableValue(&narrow, u"wide");
    SetSerializableValue(&wide, "narrow");
    EXPECT_EQ(u32.Value(), n32);
    EXPECT_TRUE(b.Value());
    EXPECT_EQ(narrow.Value(), "narrow");
    EXPECT_EQ(wide.Value(), u"object");
    SetSerializableValue(nullptr, &yes);  // nothing to write into
}

}  // namespace
}  // namespace ctrlcfg
