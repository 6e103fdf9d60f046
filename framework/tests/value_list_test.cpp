/*
 * Checks the byte form of value lists, how they cope with short data, and access to their
 * elements. A list is written as a 4-byte count followed by its elements: scalars as bare
 * little-endian values, strings each with a length that includes the NUL. Add takes a pointer to
 * the value, and the tests compare the stored result through Items.
 */
#include <gtest/gtest.h>

#include <tarv/framework/value_list.h>

#include "test_util.h"

namespace {

template <class T>
using LocalList = TarvSerializableInPlace<CSimpleSerializableList<T>>;

template <class T>
Bytes EmptyWire() {
    LocalList<T> l;
    return SerializeToBytes(&l);
}

TEST(ValueList, EmptyListsOfEveryTypeAreFourZeroBytes) {
    const Bytes zero = B({0, 0, 0, 0});
    EXPECT_EQ(EmptyWire<bool>(), zero);
    EXPECT_EQ(EmptyWire<int32_t>(), zero);
    EXPECT_EQ(EmptyWire<uint32_t>(), zero);
    EXPECT_EQ(EmptyWire<double>(), zero);
    EXPECT_EQ(EmptyWire<uint8_t>(), zero);
    EXPECT_EQ(EmptyWire<int64_t>(), zero);
    EXPECT_EQ(EmptyWire<uint64_t>(), zero);
    EXPECT_EQ(EmptyWire<std::u16string>(), zero);
    EXPECT_EQ(EmptyWire<std::string>(), zero);
}

TEST(ValueList, IntegersAreOneUnframedBlock) {
    LocalList<int32_t> l;
    const int32_t one = 1, minus = -1;
    l.Add(&one);
    l.Add(&minus);
    // Elements are written even when the archive already carries a failed status, and the list
    // neither clears nor sets that status.
    for (uint32_t before : {0u, kArchiveStatusFail}) {
        CTarvArchive a;
        a.SetStatus(before);
        l.Serialize(&a);
        EXPECT_EQ(ArchiveBytes(a), B({2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(a.GetStatus(), before);  // not framed: left as it was
    }
}

TEST(ValueList, BoolsAreOneByteEach) {
    LocalList<bool> l;
    for (bool b : {true, false, true}) {
        l.Add(&b);
    }
    EXPECT_EQ(SerializeToBytes(&l), B({3, 0, 0, 0, 1, 0, 1}));
}

TEST(ValueList, TruncatedBoolListKeepsWhatCamePlusOneFalse) {
    CTarvArchive a;
    // Three elements are announced and two arrive. Both are kept, and the third is stored as false
    // although the read reports failure.
    Load(a, B({3, 0, 0, 0, 1, 1}));
    LocalList<bool> l;
    EXPECT_EQ(l.Deserialize(&a), TARV_E_FAIL);
    EXPECT_EQ(l.Items(), (std::vector<bool>{true, true, false}));
}

TEST(ValueList, TruncatedIntegerListGivesZerosAndFails) {
    CTarvArchive a;
    // Three integers need 12 bytes and only 8 follow the count. The short block leaves three
    // zeros, so even the 5 and 7 that did arrive are not kept.
    Load(a, B({3, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0}));
    LocalList<uint32_t> l;
    EXPECT_EQ(l.Deserialize(&a), TARV_E_FAIL);
    EXPECT_EQ(l.Items(), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(ValueList, ScalarRoundTripsOfEveryWidth) {
    LocalList<uint64_t> l;
    const uint64_t v[] = {1, UINT64_MAX};
    l.Add(&v[0]);
    l.Add(&v[1]);
    CTarvArchive a;
    l.Serialize(&a);
    a.BeginRead();
    LocalList<uint64_t> back;
    EXPECT_EQ(back.Deserialize(&a), 0);
    EXPECT_EQ(back.Items(), l.Items());
    LocalList<double> d;
    const double x = 0.5;
    d.Add(&x);
    // As an IEEE 754 double 0.5 is 0x3FE0000000000000, so with the low byte first only the last
    // two bytes are not zero.
    EXPECT_EQ(SerializeToBytes(&d), B({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
}

TEST(ValueList, StringElementsAreFramedStrings) {
    LocalList<std::string> n;
    n.Add("ab");
    n.Add("");
    // The lengths are 3 and 1 because the NUL is counted and written, so the empty string still
    // takes five bytes.
    EXPECT_EQ(SerializeToBytes(&n), B({2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 1, 0, 0, 0, 0}));
    LocalList<std::u16string> w;
    w.Add(u"x");
    CTarvArchive a;
    w.Serialize(&a);
    // Wide lengths count 16-bit units, not bytes: x and its NUL are 2 units in 4 bytes.
    EXPECT_EQ(ArchiveBytes(a), B({1, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0}));
    a.BeginRead();
    LocalList<std::u16string> back;
    EXPECT_EQ(back.Deserialize(&a), 0);
    EXPECT_EQ(back.Items(), w.Items());
}

TEST(ValueList, StringGetAtAsksForTheSizeFirst) {
    LocalList<std::u16string> l;
    l.Add(u"abc");
    // The length goes in as the buffer's capacity in units and comes back as the size needed, 3 +
    // 1 = 4 here. It is judged before the buffer, which is why a null buffer can be used to ask.
    uint32_t length = 2;
    EXPECT_EQ(l.GetAt(0, nullptr, &length), TARV_E_BUFFERTOOSMALL);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(l.GetAt(0, nullptr, &length), TARV_E_INVALIDARG);  // big enough, no buffer
    // Filled with ones, so the zero found at index 3 must have been written by GetAt.
    char16_t buffer[4] = {1, 1, 1, 1};
    EXPECT_EQ(l.GetAt(0, buffer, &length), 0);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(l.GetAt(1, buffer, &length), TARV_E_INVALIDARG);
    EXPECT_EQ(l.GetAt(0, buffer, nullptr), TARV_E_INVALIDARG);
}

TEST(ValueList, ScalarAccessAndRemoval) {
    LocalList<uint8_t> l;
    for (uint8_t b : {1, 2, 3}) {
        l.Add(&b);
    }
    uint8_t out = 0;
    EXPECT_EQ(l.GetAt(2, &out), 0);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(l.GetAt(3, &out), TARV_E_INVALIDARG);
    EXPECT_EQ(l.GetAt(0, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(l.RemoveAt(0), 0);
    EXPECT_EQ(l.RemoveAt(5), TARV_E_INVALIDARG);
    EXPECT_EQ(l.Items(), (std::vector<uint8_t>{2, 3}));
    // The view works on the same elements, as the count after Clear shows. No Release follows,
    // because this query adds no reference.
    ISimpleSerializableList<uint8_t>* view = nullptr;
    ASSERT_EQ(l.QueryInterface(kIidSimpleSerializableList, reinterpret_cast<void**>(&view)), 0);
    view->Clear();
    EXPECT_EQ(l.GetCount(), 0u);
}

}  // namespace
