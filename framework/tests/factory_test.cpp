#include <gtest/gtest.h>

#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/framework/values.h>

namespace {

struct NameHash {
    const char16_t* name;
    uint32_t hash;
};

// The framework's 22 type names in registration order, with their djb2 hashes.
const NameHash kFrameworkTypes[] = {
    {u"class CSimpleSerializable<class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> > > *", 0xE7B8E69Cu},
    {u"class CSimpleSerializable<class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> > > *", 0x8C6576DEu},
    {u"class CSimpleSerializableList<class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> > > *", 0x12B85E58u},
    {u"class CSimpleSerializableList<class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> > > *", 0xE2586B1Au},
    {u"class CTarvSerializableList *", 0x5CEDC1F8u},
    {u"class CTarvSerializableMap *", 0x96435DFAu},
    {u"class CBasicSerializable *", 0xADAC3141u},
    {u"class CSimpleSerializable<unsigned long> *", 0x44AC3350u},
    {u"class CSimpleSerializable<bool> *", 0x96A8AF4Fu},
    {u"class CSimpleSerializable<int> *", 0x0550D8CEu},
    {u"class CSimpleSerializable<double> *", 0x867B0DFEu},
    {u"class CSimpleSerializable<unsigned char> *", 0x7EA6BDBEu},
    {u"class CSimpleSerializable<uint16_t> *", 0x18CE249Du},
    {u"class CSimpleSerializable<unsigned __int64> *", 0xB2187853u},
    {u"class CSimpleSerializable<__int64> *", 0x91D78E96u},
    {u"class CSimpleSerializableList<bool> *", 0x5E920D8Bu},
    {u"class CSimpleSerializableList<int> *", 0x32295F8Au},
    {u"class CSimpleSerializableList<unsigned long> *", 0xD679550Cu},
    {u"class CSimpleSerializableList<double> *", 0xEE34EB3Au},
    {u"class CSimpleSerializableList<unsigned char> *", 0x1073DF7Au},
    {u"class CSimpleSerializableList<unsigned __int64> *", 0x1F45108Fu},
    {u"class CSimpleSerializableList<__int64> *", 0xF0CD1352u},
};

ITarvSerializable* MakeA() { return CSimpleSerializable<int32_t>::CreateInstance(); }
ITarvSerializable* MakeB() { return CSimpleSerializable<bool>::CreateInstance(); }

// A fresh module factory per test; the process's registrations come back after.
class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override { CTarvFactory::DestroyInstance(); }
    void TearDown() override {
        CTarvFactory::DestroyInstance();
        TarvRegisterFrameworkTypes();
        CTarvFactory::GetInstance()->Register(TarvTypeName::kMessageBase,
                                              &CTarvMessageBase::CreateInstance);
    }
};

TEST_F(FactoryTest, RegistersThe22TypesInOrderUnderTheirHashes) {
    TarvRegisterFrameworkTypes();
    CTarvFactory* f = CTarvFactory::GetInstance();
    ASSERT_EQ(f->Hashes().size(), 22u);
    ASSERT_EQ(f->Entries().size(), 22u);
    for (size_t i = 0; i < 22; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TarvHashName(kFrameworkTypes[i].name), kFrameworkTypes[i].hash);
        EXPECT_EQ(f->Hashes()[i], kFrameworkTypes[i].hash);
        EXPECT_EQ(f->Entries()[i].hash, kFrameworkTypes[i].hash);
        // The creator makes a count-1 object answering to the same name.
        ITarvSerializable* obj = f->Create(kFrameworkTypes[i].name);
        ASSERT_NE(obj, nullptr);
        EXPECT_TRUE(TarvSameTypeName(obj->GetTypeName(), kFrameworkTypes[i].name));
        EXPECT_EQ(obj->Release(), 0);
    }
}

TEST_F(FactoryTest, LookupIsExactToTheUnit) {
    TarvRegisterFrameworkTypes();
    CTarvFactory* f = CTarvFactory::GetInstance();
    EXPECT_NE(f->Lookup(u"class CSimpleSerializable<bool> *"), nullptr);
    for (const char16_t* near : {u"class CSimpleSerializable<bool>*", u"class CSimpleSerializable<bool> * ",
                                 u"class CSimpleSerializable<Bool> *", u"class CSimpleSerializable<bool>  *",
                                 u"class CNeverRegistered *"}) {
        EXPECT_EQ(f->Lookup(near), nullptr);
    }
    // Null and the empty name both look for 5381.
    EXPECT_EQ(TarvHashName(nullptr), 5381u);
    EXPECT_EQ(TarvHashName(u""), 5381u);
    EXPECT_EQ(f->Lookup(nullptr), nullptr);
    f->Register(u"", &MakeA);
    EXPECT_EQ(f->Lookup(nullptr), &MakeA);
}

TEST_F(FactoryTest, SameNameOrSameHashSharesOneEntryWithTheLaterCreator) {
    CTarvFactory* f = CTarvFactory::GetInstance();
    f->Register(u"class X *", &MakeA);
    f->Register(u"class X *", &MakeB);
    EXPECT_EQ(f->Hashes().size(), 1u);
    EXPECT_EQ(f->Lookup(u"class X *"), &MakeB);
    // "Ab" and "BA" collide under djb2.
    ASSERT_EQ(TarvHashName(u"Ab"), TarvHashName(u"BA"));
    f->Register(u"Ab", &MakeA);
    f->Register(u"BA", &MakeB);
    EXPECT_EQ(f->Hashes().size(), 2u);
    EXPECT_EQ(f->Lookup(u"Ab"), &MakeB);
    EXPECT_EQ(f->Lookup(u"BA"), &MakeB);
}

}  // namespace
