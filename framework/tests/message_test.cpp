/*
 * Checks the byte form of reply messages and how they are read back. An envelope is a 4-byte
 * identifier, an 8-byte result, a 4-byte payload length and the payload, which holds a type name
 * followed by the object's bytes. The tests build these bytes by hand to compare with what
 * Serialize writes, or load them into an archive for Deserialize. GetPayloadObject then makes
 * objects from the stored payload.
 */
#include <gtest/gtest.h>

#include <tarv/framework/message.h>

#include "test_util.h"

namespace {

// The identifier 0x0400B000 with its low byte first, as it starts the envelopes below.
const Bytes kModuleId = B({0x00, 0xB0, 0x00, 0x04});

TEST(Message, ResultOnlyRepliesSignExtendTheResult) {
    // The wire result is 64 bits wide. -1034 is 0xFFFFFBF6 in 32 bits, and its sign fills the
    // upper four bytes with FF; the positive 5 gets zeros there.
    struct Row { int32_t result; Bytes wire; };
    const Row rows[] = {
        {TARV_E_FAIL, B({0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF})},
        {-1034, B({0xF6, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {5, B({5, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Row& r : rows) {
        TarvPtr<CTarvMessageBase> m(new CTarvMessageBase(r.result));
        EXPECT_EQ(m->GetResult(), r.result);
        EXPECT_EQ(m->GetId(), 0x400B000u);
        EXPECT_EQ(SerializeToBytes(m.Get()), Cat({kModuleId, r.wire, B({0, 0, 0, 0})}));
    }
}

TEST(Message, NullObjectReplyIsSixteenBytes) {
    // The cast makes clear that the constructor taking an object is meant, not the one taking a
    // result.
    TarvPtr<CTarvMessageBase> m(new CTarvMessageBase(static_cast<ITarvSerializable*>(nullptr)));
    EXPECT_EQ(m->Payload().GetLength(), 0u);
    // 4 + 8 + 4 bytes of header; a null object adds nothing, not even a type name.
    EXPECT_EQ(SerializeToBytes(m.Get()).size(), 16u);
}

TEST(Message, ObjectReplyCarriesTheObjectAndReadsBackTwice) {
    TarvLocalValue<uint32_t> v(9);
    TarvPtr<CTarvMessageBase> m(new CTarvMessageBase(&v));
    Bytes payload;
    PutWString(payload, u"class CSimpleSerializable<unsigned long> *");
    PutU32(payload, 9);
    Bytes n;
    PutU32(n, static_cast<uint32_t>(payload.size()));
    const Bytes wire = Cat({kModuleId, B({0, 0, 0, 0, 0, 0, 0, 0}), n, payload});
    EXPECT_EQ(SerializeToBytes(m.Get()), wire);

    // Into a creator-made envelope, which is the last thing in the stream.
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, wire);
    TarvPtr<ITarvSerializable> made(CTarvMessageBase::CreateInstance());
    EXPECT_EQ(made->Deserialize(&a), 0);
    auto* back = static_cast<CTarvMessageBase*>(made.Get());
    EXPECT_EQ(back->GetId(), 0x400B000u);
    // Each call makes a new object that the caller owns and reads the payload from its start
    // again. The first call also shows that a null factory is accepted.
    TarvPtr<ITarvSerializable> first(back->GetPayloadObject(nullptr));
    TarvPtr<ITarvSerializable> second(back->GetPayloadObject(CTarvFactory::GetInstance()));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.Get(), second.Get());
    uint32_t x = 0, y = 0;
    GetSerializableValue(first.Get(), x);
    GetSerializableValue(second.Get(), y);
    EXPECT_EQ(x, 9u);
    EXPECT_EQ(y, 9u);
}

TEST(Message, EmptyPayloadAtTheEndOfTheDataReadsCleanly) {
    TarvPtr<CTarvMessageBase> m(new CTarvMessageBase(-1));
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, SerializeToBytes(m.Get()));
    TarvPtr<ITarvSerializable> made(CTarvMessageBase::CreateInstance());
    EXPECT_EQ(made->Deserialize(&a), 0);
    EXPECT_EQ(static_cast<CTarvMessageBase*>(made.Get())->GetResult(), -1);
    EXPECT_EQ(static_cast<CTarvMessageBase*>(made.Get())->GetPayloadObject(nullptr), nullptr);
}

TEST(Message, ReadingIntoAUsedEnvelopeKeepsNoStaleBytes) {
    // Forty characters make this payload longer than that of the bool, so leftover bytes would
    // show in the length and in the second serialization.
    TarvLocalValue<std::u16string> longText(std::u16string(40, u'z'));
    TarvPtr<CTarvMessageBase> used(new CTarvMessageBase(&longText));
    TarvLocalValue<bool> small(true);
    TarvPtr<CTarvMessageBase> shorter(new CTarvMessageBase(&small));
    const Bytes wire = SerializeToBytes(shorter.Get());
    CTarvArchive a(CTarvFactory::GetInstance());
    Load(a, wire);
    EXPECT_EQ(used->Deserialize(&a), 0);
    EXPECT_EQ(used->Payload().GetLength(), shorter->Payload().GetLength());
    EXPECT_EQ(SerializeToBytes(used.Get()), wire);
}

TEST(Message, ShortEnvelopeKeepsWhatWasRead) {
    CTarvArchive a;
    // Six bytes hold the whole identifier but just two of the eight result bytes. The result stays
    // 0 and does not take the partial 2.
    Load(a, B({1, 0, 0, 0, 2, 0}));
    TarvPtr<ITarvSerializable> made(CTarvMessageBase::CreateInstance());
    EXPECT_EQ(made->Deserialize(&a), TARV_E_FAIL);
    EXPECT_EQ(static_cast<CTarvMessageBase*>(made.Get())->GetId(), 1u);
    EXPECT_EQ(static_cast<CTarvMessageBase*>(made.Get())->GetResult(), 0);
}

}  // namespace
