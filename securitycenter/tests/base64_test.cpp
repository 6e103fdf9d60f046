// The launcher's Base64 form: RFC 4648 over each UTF-16 unit's own UTF-8
// bytes, its raw characters in one BIRQGP block of exactly their size.
#include <gtest/gtest.h>

#include <string>

#include <tarv/standins/birqgp_control.h>

#include "base64.h"

namespace {

std::u16string Encoded(std::u16string_view text) {
    wsc::Base64Encoder e;
    EXPECT_TRUE(e.Encode(text));
    return e.Output();
}

TEST(Base64, Rfc4648VectorsAsWideText) {
    struct Row {
        const char16_t* text;
        const char16_t* base64;
    };
    for (const Row& row : {Row{u"f", u"Zg=="}, Row{u"fo", u"Zm8="}, Row{u"foo", u"Zm9v"}, Row{u"foob", u"Zm9vYg=="},
                           Row{u"fooba", u"Zm9vYmE="}, Row{u"foobar", u"Zm9vYmFy"}})
        EXPECT_EQ(Encoded(row.text), row.base64);
}

TEST(Base64, EachUnitIsConvertedOnItsOwn) {
    EXPECT_EQ(Encoded(u"\u00E9"), u"w6k=");  // C3 A9
    EXPECT_EQ(Encoded(u"\u20AC"), u"4oKs");  // E2 82 AC
    // U+1F600 as its two units: ED A0 BD ED B8 80, not the four-byte F0 9F 98 80.
    EXPECT_EQ(Encoded(u"\U0001F600"), u"7aC97biA");
    // A lone surrogate is encoded too, as the three bytes of its value.
    EXPECT_EQ(Encoded(u"\xDC00"), u"7bCA");
}

TEST(Base64, PaddingFollowsTheByteCount) {
    // Units of one, two and three bytes, so that n (bytes) is 3k, 3k+1, 3k+2.
    struct Row {
        std::u16string text;
        size_t bytes;
    };
    for (const Row& row : {Row{u"abc", 3}, Row{u"abcd", 4}, Row{u"\u00E9\u00E9\u00E9", 6}, Row{u"\u20AC\u00E9", 5},
                           Row{u"\u20AC a", 5}, Row{u"\u20AC\u20AC\u20AC\u00E9a", 12}, Row{u"\u00E9\u00E9a", 5}}) {
        const std::u16string out = Encoded(row.text);
        EXPECT_EQ(out.size(), 4 * ((row.bytes + 2) / 3));
        const size_t pads = row.bytes % 3 == 0 ? 0 : 3 - row.bytes % 3;
        EXPECT_EQ(out.find(u'='), pads ? out.size() - pads : std::u16string::npos);
    }
}

TEST(Base64, EmptyTextIsRefused) {
    wsc::Base64Encoder e;
    EXPECT_FALSE(e.Encode(u""));
    EXPECT_TRUE(e.Output().empty());
}

// Exactly 4 x ((n + 2) / 3) bytes for n UTF-8 bytes, no terminator.
TEST(Base64, RawCharactersTakeOneBirqgpBlockOfTheirSizeGivenBack) {
    struct Row {
        std::u16string text;
        uint32_t bytes;
    };
    for (const Row& row : {Row{u" -fw:d", 8}, Row{u"abcd", 8}, Row{u"\u20AC\u00E9", 8}, Row{u"ab", 4}}) {
        const uint32_t before = BIRQGP_Test_Allocations();
        const int32_t live = BIRQGP_Test_LiveBlocks();
        Encoded(row.text);
        EXPECT_EQ(BIRQGP_Test_Allocations() - before, 1u);
        EXPECT_EQ(BIRQGP_Test_LastAllocationSize(), row.bytes);
        EXPECT_EQ(BIRQGP_Test_LiveBlocks(), live);
    }
    EXPECT_EQ(Encoded(u" -fw:d"), u"IC1mdzpk");
}

TEST(Base64, NoBlockNoOutputAndTheLastOutputIsGone) {
    wsc::Base64Encoder e;
    ASSERT_TRUE(e.Encode(u"foo"));
    BIRQGP_Test_FailAllocation(1);
    EXPECT_FALSE(e.Encode(u"foobar"));
    EXPECT_TRUE(e.Output().empty());
    BIRQGP_Test_FailAllocation(0);
}

}  // namespace
