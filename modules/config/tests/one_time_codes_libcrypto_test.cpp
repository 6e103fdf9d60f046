// SHA-1 and HMAC-SHA1 against OpenSSL's libcrypto over random keys and
// messages (native build only; libcrypto is test equipment, never linked into
// the module).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <random>

#include "one_time_codes.h"

namespace ctrlcfg {
namespace {

ByteString RandomBytes(std::mt19937& rng, size_t n) {
    ByteString out(n);
    for (uint8_t& b : out) {
        // Keeps the low eight bits of each 32-bit output. The generator's sequence is fixed by the
        // standard, so a fixed seed gives the same bytes on every run.
        b = uint8_t(rng());
    }
    return out;
}

Sha1Digest LibcryptoSha1(const ByteString& message) {
    Sha1Digest d;
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), d.bytes, &length, EVP_sha1(), nullptr), 1);
    // The digest type has no length of its own to compare, so this confirms that libcrypto filled
    // all 20 bytes.
    EXPECT_EQ(length, 20u);
    return d;
}

Sha1Digest LibcryptoHmacSha1(const ByteString& key, const ByteString& message) {
    Sha1Digest d;
    unsigned int length = 0;
    // HMAC returns null on failure. It takes the key length as an int, which the keys here, at
    // most 200 bytes, fit easily.
    EXPECT_NE(HMAC(EVP_sha1(), key.data(), int(key.size()), message.data(), message.size(), d.bytes,
                   &length),
              nullptr);
    EXPECT_EQ(length, 20u);
    return d;
}

bool Same(const Sha1Digest& a, const Sha1Digest& b) {
    return std::equal(std::begin(a.bytes), std::end(a.bytes), std::begin(b.bytes));
}

TEST(Sha1Libcrypto, EveryLengthAroundTheBlockEdges) {
    std::mt19937 rng(1);
    // SHA-1 works in blocks of 64 bytes and its padding needs at least 9, so 55 bytes still fit
    // one block while 56 take a second. Up to 300, this edge is crossed several times.
    for (size_t n = 0; n <= 300; ++n) {
        const ByteString message = RandomBytes(rng, n);
        ASSERT_TRUE(Same(Sha1(message), LibcryptoSha1(message))) << "length " << n;
    }
}

TEST(Sha1Libcrypto, RandomLengthsUpTo10000) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<size_t> length(0, 10000);
    for (int i = 0; i < 500; ++i) {
        const ByteString message = RandomBytes(rng, length(rng));
        ASSERT_TRUE(Same(Sha1(message), LibcryptoSha1(message))) << "length " << message.size();
    }
}

TEST(HmacSha1Libcrypto, RandomKeysAndMessagesUpTo10000) {
    std::mt19937 rng(3);
    // Reaches well past 64 bytes, since HMAC pads shorter keys with zeros but first hashes longer
    // ones, and both paths need cover.
    std::uniform_int_distribution<size_t> keyLength(0, 200);
    std::uniform_int_distribution<size_t> length(0, 10000);
    for (int i = 0; i < 500; ++i) {
        const ByteString key = RandomBytes(rng, keyLength(rng));
        const ByteString message = RandomBytes(rng, length(rng));
        ASSERT_TRUE(Same(HmacSha1(key, message), LibcryptoHmacSha1(key, message)))
            << "key " << key.size() << " message " << message.size();
    }
    // Keys on either side of the block size, every one.
    for (size_t k = 60; k <= 70; ++k) {
        // A key of 64 bytes is used as it stands, one of 65 is replaced by its digest.
        const ByteString key = RandomBytes(rng, k);
        const ByteString message = RandomBytes(rng, 100);
        ASSERT_TRUE(Same(HmacSha1(key, message), LibcryptoHmacSha1(key, message))) << "key " << k;
    }
}

}  // namespace
}  // namespace ctrlcfg
