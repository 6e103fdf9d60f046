#include "one_time_codes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ctrlcfg {

void SecureZero(void* p, size_t n) noexcept {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
    while (n--) {
        *bytes++ = 0;
    }
}

// --- SHA-1 -------------------------------------------------------------------

namespace {

inline uint32_t Rol(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

inline uint32_t LoadBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

Sha1Context::Sha1Context() noexcept
    : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u},
      length_(0),
      block_{},
      used_(0) {}

Sha1Context::~Sha1Context() {
    SecureZero(h_, sizeof h_);
    SecureZero(block_, sizeof block_);
}

void Sha1Context::Compress(const uint8_t* block) noexcept {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = LoadBigEndian32(block + 4 * i);
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t wt;
        if (t < 16) {
            wt = w[t];
        } else {
            // Rolling 16-word schedule: W[t] = rol1(W[t-3]^W[t-8]^W[t-14]^W[t-16]).
            wt = Rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
            w[t & 15] = wt;
        }
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t temp = Rol(a, 5) + f + e + k + wt;
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    SecureZero(w, sizeof w);
}

void Sha1Context::Update(ByteView data) noexcept {
    const uint8_t* p = data.data();
    size_t n = data.size();
    length_ += n;
    if (used_ != 0) {
        size_t take = std::min(n, sizeof block_ - used_);
        std::memcpy(block_ + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
        if (used_ < sizeof block_) {
            return;
        }
        Compress(block_);
        used_ = 0;
    }
    // Whole blocks straight from the caller's buffer: no copy to clear.
    while (n >= 64) {
        Compress(p);
        p += 64;
        n -= 64;
    }
    if (n != 0) {
        std::memcpy(block_, p, n);
        used_ = n;
    }
}

Sha1Digest Sha1Context::Final() noexcept {
    // The full 64-bit bit count: the same field as a 32-bit one for every
    // message below 2^29 bytes, and correct beyond.
    const uint64_t bits = length_ * 8;
    block_[used_++] = 0x80;
    if (used_ > 56) {
        std::memset(block_ + used_, 0, sizeof block_ - used_);
        Compress(block_);
        used_ = 0;
    }
    std::memset(block_ + used_, 0, 56 - used_);
    StoreBigEndian32(block_ + 56, uint32_t(bits >> 32));
    StoreBigEndian32(block_ + 60, uint32_t(bits));
    Compress(block_);
    Sha1Digest digest;
    for (int i = 0; i < 5; ++i) {
        StoreBigEndian32(digest.bytes + 4 * i, h_[i]);
    }
    SecureZero(block_, sizeof block_);
    SecureZero(h_, sizeof h_);
    used_ = 0;
    length_ = 0;
    return digest;
}

Sha1Digest Sha1(ByteView message) noexcept {
    Sha1Context ctx;
    ctx.Update(message);
    return ctx.Final();
}

// --- HMAC-SHA1 ---------------------------------------------------------------

Sha1Digest HmacSha1(ByteView key, ByteView message) noexcept {
    uint8_t block[64] = {};
    if (key.size() > sizeof block) {
        Sha1Digest hashed = Sha1(key);
        std::memcpy(block, hashed.bytes, sizeof hashed.bytes);
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    uint8_t pad[64];
    for (size_t i = 0; i < sizeof pad; ++i) {
        pad[i] = block[i] ^ 0x36;
    }
    Sha1Digest inner;
    {
        Sha1Context ctx;
        ctx.Update(ByteView(pad, sizeof pad));
        ctx.Update(message);
        inner = ctx.Final();
    }
    for (size_t i = 0; i < sizeof pad; ++i) {
        pad[i] = block[i] ^ 0x5C;
    }
    Sha1Context ctx;
    ctx.Update(ByteView(pad, sizeof pad));
    ctx.Update(inner.view());
    Sha1Digest mac = ctx.Final();
    SecureZero(block, sizeof block);
    SecureZero(pad, sizeof pad);
    return mac;
}

// --- HOTP / TOTP -------------------------------------------------------------

ByteString PackBigEndian32(uint32_t v) {
    ByteString out(4);
    StoreBigEndian32(out.data(), v);
    return out;
}

ByteString PackBigEndian64(uint64_t v) {
    ByteString out = PackBigEndian32(uint32_t(v >> 32));
    ByteString low = PackBigEndian32(uint32_t(v));
    out.insert(out.end(), low.begin(), low.end());
    return out;
}

namespace {

uint32_t HotpOf(ByteView key, uint64_t counter) noexcept {
    // The packed counter lives on the stack: the same bytes PackBigEndian64
    // gives, without an allocation inside a noexcept path.
    uint8_t packed[8];
    StoreBigEndian32(packed, uint32_t(counter >> 32));
    StoreBigEndian32(packed + 4, uint32_t(counter));
    Sha1Digest mac = HmacSha1(key, ByteView(packed, sizeof packed));
    const unsigned offset = mac.bytes[19] & 0x0F;
    uint8_t word[4];
    std::memcpy(word, mac.bytes + offset, sizeof word);
    const uint32_t value = LoadBigEndian32(word) & 0x7FFFFFFFu;
    SecureZero(packed, sizeof packed);
    SecureZero(word, sizeof word);
    return value % 1000000u;
}

uint32_t TotpAtUnsigned(ByteView key, uint64_t t) noexcept { return HotpOf(key, t / 30); }

}  // namespace

uint32_t Hotp(ByteView key, uint64_t counter) noexcept { return HotpOf(key, counter); }

uint32_t TotpAt(ByteView key, int64_t t) noexcept {
    return TotpAtUnsigned(key, static_cast<uint64_t>(t));
}

bool MatchesTotpWindow(ByteView key, int32_t candidate, int64_t t) noexcept {
    // t - 30 and t + 30 in unsigned arithmetic: they wrap instead of
    // overflowing, as the division on the unsigned value expects.
    const uint64_t ut = static_cast<uint64_t>(t);
    const uint32_t wanted = static_cast<uint32_t>(candidate);
    uint32_t differs = 1;
    for (uint64_t at : {ut, ut - 30, ut + 30}) {
        differs &= (TotpAtUnsigned(key, at) ^ wanted) != 0 ? 1u : 0u;
    }
    return differs == 0;
}

// --- Base32 ------------------------------------------------------------------

ByteString Base32DecodeChunk(std::string_view chunk) {
    if (chunk.size() != 8) {
        throw std::invalid_argument("a base32 chunk has 8 characters");
    }
    uint64_t group = 0;
    // The group holds secret bits on every way out, the throwing ones too.
    struct Clear {
        uint64_t& g;
        ~Clear() { SecureZero(&g, sizeof g); }
    } clear{group};
    int pads = 0;
    for (char c : chunk) {
        unsigned value;
        if (c == '=') {
            value = 0;
            ++pads;
        } else if (pads != 0) {
            throw std::invalid_argument("padding character followed by non-padding character");
        } else if (c >= 'A' && c <= 'Z') {
            value = unsigned(c - 'A');
        } else if (c >= '2' && c <= '7') {
            value = unsigned(c - '2') + 26;
        } else {
            throw std::invalid_argument(std::string("not a base32 character: ") + c);
        }
        group = (group << 5) | value;
    }
    size_t length;
    switch (pads) {
        case 0: length = 5; break;
        case 1: length = 4; break;
        case 3: length = 3; break;
        case 4: length = 2; break;
        case 6: length = 1; break;
        default:
            throw std::invalid_argument("invalid number of padding characters");
    }
    ByteString out(length);
    for (size_t i = 0; i < length; ++i) {
        out[i] = uint8_t(group >> (32 - 8 * i));
    }
    return out;
}

ByteString Base32Decode(std::string_view text) {
    using SecureText = std::vector<char, SecureAllocator<char>>;
    SecureText padded;
    padded.reserve((text.size() + 7) / 8 * 8);
    padded.assign(text.begin(), text.end());
    while (padded.size() % 8 != 0) {
        padded.push_back('=');
    }
    ByteString key;
    key.reserve(padded.size() / 8 * 5);
    for (size_t at = 0; at < padded.size(); at += 8) {
        ByteString part = Base32DecodeChunk(std::string_view(padded.data() + at, 8));
        key.insert(key.end(), part.begin(), part.end());
    }
    return key;
}

}  // namespace ctrlcfg
