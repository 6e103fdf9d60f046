// Known-answer tests of the one-time-code routines. The vectors are those
// published with the standards: FIPS 180-4 / RFC 3174 (SHA-1), RFC 2202
// (HMAC-SHA1), RFC 4226 appendix D (HOTP), RFC 6238 appendix B (TOTP, SHA-1
// rows) and RFC 4648 section 10 (base32).
#include "one_time_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace ctrlcfg {
namespace {

ByteString Bytes(std::string_view text) { return ByteString(text.begin(), text.end()); }
ByteString Repeat(uint8_t value, size_t n) { return ByteString(n, value); }

std::string Hex(ByteView bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::string Text(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Sha1, PublishedVectors) {
    struct Case {
        ByteString message;
        const char* digest;
    };
    ByteString fourth;
    for (int i = 0; i < 10; ++i) {
        ByteString part = Bytes("0123456701234567012345670123456701234567012345670123456701234567");
        fourth.insert(fourth.end(), part.begin(), part.end());
    }
    const Case cases[] = {
        {Bytes(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {Bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklm"
               "nopqrlmnopqrsmnopqrstnopqrstu"),
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {Repeat('a', 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {fourth, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(Hex(Sha1(c.message).view()), c.digest);
    }
}

TEST(Sha1, IncrementalFeedingGivesTheOneShotDigest) {
    // Splits that land before, on and after the 64-byte block and the
    // 56-byte padding boundary.
    const ByteString message = Repeat('a', 1000000);
    for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 999999u}) {
        SCOPED_TRACE(split);
        Sha1Context ctx;
        ctx.Update(ByteView(message.data(), split));
        ctx.Update(ByteView(message.data() + split, message.size() - split));
        EXPECT_EQ(Hex(ctx.Final().view()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    }
}

TEST(HmacSha1, Rfc2202Cases) {
    struct Case {
        ByteString key;
        ByteString data;
        const char* mac;
    };
    ByteString counting;
    for (uint8_t b = 0x01; b <= 0x19; ++b) {
        counting.push_back(b);
    }
    const Case cases[] = {
        {Repeat(0x0b, 20), Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Repeat(0xaa, 20), Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {counting, Repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Repeat(0x0c, 20), Bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Repeat(0xaa, 80), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Repeat(0xaa, 80),
         Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(number++);
        EXPECT_EQ(Hex(HmacSha1(c.key, c.data).view()), c.mac);
    }
}

// Short messages take a one-block path of their own: every length around
// it gives what the definition gives, H(K^opad || H(K^ipad || m)).
TEST(HmacSha1, EveryMessageLengthAroundOneBlockMatchesTheDefinition) {
    const ByteString key = Bytes("a key of twenty-two b");
    ByteString message;
    for (size_t n = 0; n <= 130; ++n) {
        SCOPED_TRACE(n);
        ByteString inner(64, 0x36), outer(64, 0x5C);
        for (size_t i = 0; i < key.size(); ++i) {
            inner[i] ^= key[i];
            outer[i] ^= key[i];
        }
        inner.insert(inner.end(), message.begin(), message.end());
        const Sha1Digest innerDigest = Sha1(inner);
        outer.insert(outer.end(), innerDigest.bytes, innerDigest.bytes + 20);
        EXPECT_EQ(Hex(HmacSha1(key, message).view()), Hex(Sha1(outer).view()));
        message.push_back(uint8_t(n * 37 + 11));
    }
}

TEST(HmacSha1, KeyLengthRule) {
    const ByteString message = Bytes("message");
    ByteString key64;
    for (int i = 0; i < 64; ++i) {
        key64.push_back(uint8_t(i * 7 + 1));
    }
    ByteString key65 = key64;
    key65.push_back(0x42);

    // Longer than a block: replaced by its digest.
    EXPECT_EQ(Hex(HmacSha1(key65, message).view()),
              Hex(HmacSha1(Sha1(key65).view(), message).view()));
    // Exactly a block: used as it is, not hashed.
    EXPECT_NE(Hex(HmacSha1(key64, message).view()),
              Hex(HmacSha1(Sha1(key64).view(), message).view()));
    // The 65-byte key is not its first 64 bytes.
    EXPECT_NE(Hex(HmacSha1(key65, message).view()), Hex(HmacSha1(key64, message).view()));
    // Shorter: zero-extended to a block.
    ByteString shortKey = Bytes("Jefe");
    ByteString extended = shortKey;
    extended.resize(64, 0);
    EXPECT_EQ(Hex(HmacSha1(shortKey, message).view()), Hex(HmacSha1(extended, message).view()));
}

const ByteString kRfcKey = Bytes("12345678901234567890");

TEST(Hotp, Rfc4226AppendixD) {
    const uint32_t expected[] = {755224, 287082, 359152, 969429, 338314,
                                 254676, 287922, 162583, 399871, 520489};
    for (uint64_t counter = 0; counter < 10; ++counter) {
        SCOPED_TRACE(counter);
        EXPECT_EQ(Hotp(kRfcKey, counter), expected[counter]);
    }
}

TEST(Totp, Rfc6238Sha1Rows) {
    struct Case {
        int64_t t;
        uint32_t code;  // last six digits of the published eight
    };
    const Case cases[] = {{59, 287082},         {1111111109, 81804}, {1111111111, 50471},
                          {1234567890, 5924},   {2000000000, 279037}, {20000000000, 353130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(TotpAt(kRfcKey, c.t), c.code);
    }
}

TEST(Totp, StepBoundaries) {
    EXPECT_EQ(TotpAt(kRfcKey, 59), Hotp(kRfcKey, 1));
    EXPECT_EQ(TotpAt(kRfcKey, 60), Hotp(kRfcKey, 2));
    EXPECT_EQ(TotpAt(kRfcKey, 0), Hotp(kRfcKey, 0));
    // Negative times are taken as unsigned: they give a code, not a fault.
    EXPECT_EQ(TotpAt(kRfcKey, -1), Hotp(kRfcKey, UINT64_MAX / 30));
}

TEST(Totp, WindowCoversOneStepEachSide) {
    const int64_t t = 1111111109;  // step 37037036
    const uint64_t step = uint64_t(t) / 30;
    struct Case {
        uint64_t counter;
        bool accepted;
    };
    const Case cases[] = {{step - 2, false}, {step - 1, true}, {step, true},
                          {step + 1, true},  {step + 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int64_t(c.counter - step));
        EXPECT_EQ(MatchesTotpWindow(kRfcKey, int32_t(Hotp(kRfcKey, c.counter)), t), c.accepted);
    }
    EXPECT_FALSE(MatchesTotpWindow(kRfcKey, 1000000, t));
    // Around zero the step before wraps; nothing faults and the own and
    // following steps still match.
    EXPECT_TRUE(MatchesTotpWindow(kRfcKey, int32_t(Hotp(kRfcKey, 0)), 5));
    EXPECT_TRUE(MatchesTotpWindow(kRfcKey, int32_t(Hotp(kRfcKey, 1)), 5));
    EXPECT_FALSE(MatchesTotpWindow(kRfcKey, int32_t(Hotp(kRfcKey, 2)), 5));
    // -1 is the last unsigned second: the step after it wraps to step 0.
    EXPECT_TRUE(MatchesTotpWindow(kRfcKey, int32_t(Hotp(kRfcKey, 0)), -1));
    EXPECT_FALSE(MatchesTotpWindow(kRfcKey, int32_t(Hotp(kRfcKey, 1)), INT64_MAX));
}

// The step a candidate matched, as the replay guard records it.
TEST(Totp, FindTotpStepNamesTheMatchedStep) {
    const int64_t t = 1111111109;
    const uint64_t step = uint64_t(t) / 30;
    const HmacSha1Key key(kRfcKey);
    struct Case {
        uint64_t counter;
        bool found;
        uint64_t reported;
    };
    const Case cases[] = {{step - 2, false, 0}, {step - 1, true, step - 1}, {step, true, step},
                          {step + 1, true, step + 1}, {step + 2, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int64_t(c.counter - step));
        uint64_t reported = 12345;
        EXPECT_EQ(FindTotpStep(key, int32_t(Hotp(kRfcKey, c.counter)), t, &reported), c.found);
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(FindTotpStep(key, int32_t(Hotp(kRfcKey, c.counter)), t, nullptr), c.found);
    }
    // The key object gives the MACs of the one-shot routine.
    const ByteString message = Bytes("Hi There");
    EXPECT_EQ(Hex(key.Mac(message).view()), Hex(HmacSha1(kRfcKey, message).view()));
}

TEST(Base32, Rfc4648Vectors) {
    struct Case {
        const char* encoded;
        const char* decoded;
    };
    const Case cases[] = {{"", ""},
                          {"MY======", "f"},
                          {"MZXQ====", "fo"},
                          {"MZXW6===", "foo"},
                          {"MZXW6YQ=", "foob"},
                          {"MZXW6YTB", "fooba"},
                          {"MZXW6YTBOI======", "foobar"},
                          {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "12345678901234567890"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(Text(Base32Decode(c.encoded)), c.decoded);
    }
}

TEST(Base32, CompletionAndLenientForms) {
    struct Case {
        const char* encoded;
        const char* decoded;
    };
    const Case cases[] = {
        {"MZXW6YQ", "foob"},              // completed with one '='
        {"MZXW6", "foo"},                 // three
        {"MY======MZXW6YTB", "ffooba"},   // a padded chunk followed by another
        {"MZ======", "f"},                // non-canonical trailing bits ignored
        {"MZXW6YTBOI", "foobar"},         // completed with six
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(Text(Base32Decode(c.encoded)), c.decoded);
    }
    EXPECT_EQ(Base32Decode("GEZDGNBVGY3TQ").size(), 8u);  // 13 characters
}

TEST(Base32, RefusedTexts) {
    struct Case {
        const char* encoded;
        const char* message;
    };
    const Case cases[] = {
        {"MZXW6Y==", "invalid number of padding characters"},             // 2
        {"MZX=====", "invalid number of padding characters"},             // 5
        {"M=======", "invalid number of padding characters"},             // 7
        {"========", "invalid number of padding characters"},             // 8
        {"GEZDGNBVGY3TQO", "invalid number of padding characters"},       // 14 chars, 2 added
        {"MZ=XW6YQ", "padding character followed by non-padding character"},
        {"MY======MZ=XW6YQ", "padding character followed by non-padding character"},
        {"mzxw6ytb", "not a base32 character: m"},
        {"MZXW6YT0", "not a base32 character: 0"},
        {"MZXW6YT1", "not a base32 character: 1"},
        {"MZXW6YT8", "not a base32 character: 8"},
        {"MZXW6YT9", "not a base32 character: 9"},
        {"MZXW6YT@", "not a base32 character: @"},
        {"MZXW 6YT", "not a base32 character:  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        try {
            Base32Decode(c.encoded);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(PackBigEndian, ByteOrder) {
    EXPECT_EQ(Hex(PackBigEndian32(0x01020304u)), "01020304");
    EXPECT_EQ(Hex(PackBigEndian64(0x0102030405060708ull)), "0102030405060708");
}

TEST(SecureZero, ClearsTheWholeLength) {
    ByteString bytes = Repeat(0xA5, 37);
    SecureZero(bytes);
    EXPECT_EQ(bytes, ByteString(37, 0));
}

}  // namespace
}  // namespace ctrlcfg
