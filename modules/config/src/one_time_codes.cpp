#include "one_time_codes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ctrlcfg {

void SecureZero(void* p, size_t n) noexcept {
    if (n == 0) {
        return;
    }
    std::memset(p, 0, n);
    // The compiler must assume the bytes are read here, so the stores stay.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// --- SHA-1 -------------------------------------------------------------------

namespace {

#define TARV_SHA1_INLINE inline __attribute__((always_inline))

TARV_SHA1_INLINE uint32_t Rol(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

TARV_SHA1_INLINE uint32_t LoadBigEndian32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

constexpr uint32_t kRoundConstant[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// The round function of round i.
template <int i>
TARV_SHA1_INLINE uint32_t F(uint32_t b, uint32_t c, uint32_t d) {
    if constexpr (i < 20) {
        return d ^ (b & (c ^ d));
    } else if constexpr (i < 40 || i >= 60) {
        return b ^ c ^ d;
    } else {
        return (b & c) | (d & (b | c));
    }
}

#if defined(__SSE2__)

// The message schedule four words at a time in vector registers, sixteen
// rounds ahead of its use; the rounds read W[i] + K from memory. x holds the
// last 32 words, four to a register: x[g & 7] holds W[4g..4g+3].
struct Schedule {
    __m128i x[8];
    alignas(16) uint32_t wk[80];  // W[i] + K of round i

    static TARV_SHA1_INLINE __m128i Constant(int i) {
        return _mm_set1_epi32(static_cast<int>(kRoundConstant[i / 20]));
    }
    // Byte swap of each 32-bit lane (no byte shuffle before SSSE3).
    static TARV_SHA1_INLINE __m128i Swap(__m128i v) {
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    static TARV_SHA1_INLINE __m128i Rol(__m128i v, int s) {
        return _mm_or_si128(_mm_slli_epi32(v, s), _mm_srli_epi32(v, 32 - s));
    }
    // The upper two words of a, then the lower two of b.
    static TARV_SHA1_INLINE __m128i Middle(__m128i a, __m128i b) {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(1, 0, 3, 2)));
    }

    TARV_SHA1_INLINE void Load(const uint8_t* block) {
        for (int g = 0; g < 4; ++g) {
            x[g] = Swap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)));
            Store(4 * g, _mm_add_epi32(x[g], Constant(0)));
        }
    }

    // W[j..j+3] for j = i + 16.
    template <int i>
    TARV_SHA1_INLINE void Next() {
        constexpr int j = i + 16;
        constexpr int g = j / 4;
        __m128i next;
        if constexpr (j < 32) {
            // rol1(W[j-3] ^ W[j-8] ^ W[j-14] ^ W[j-16]): the last lane needs
            // W[j], computed in the same step, so its share is added after
            // (rol1 distributes over xor).
            const __m128i w3 = _mm_srli_si128(x[(g - 1) & 7], 4);  // W[j-3..j-1], 0
            const __m128i t = _mm_xor_si128(_mm_xor_si128(x[(g - 4) & 7], Middle(x[(g - 4) & 7], x[(g - 3) & 7])),
                                            _mm_xor_si128(x[(g - 2) & 7], w3));
            next = _mm_xor_si128(Rol(t, 1), Rol(_mm_slli_si128(t, 12), 2));
        } else {
            // From 32 on, W[j] = rol2(W[j-6] ^ W[j-16] ^ W[j-28] ^ W[j-32]):
            // no word of the same step takes part, so no lane waits on another.
            const __m128i t =
                _mm_xor_si128(_mm_xor_si128(Middle(x[(g - 2) & 7], x[(g - 1) & 7]), x[(g - 4) & 7]),
                              _mm_xor_si128(x[(g - 7) & 7], x[g & 7]));
            next = Rol(t, 2);
        }
        x[g & 7] = next;
        Store(j, _mm_add_epi32(next, Constant(j)));
    }

    // The rounds take W + K from memory, one load folded into an addition,
    // not lane by lane out of a vector register: the empty asm makes the
    // compiler treat the stored words as changed behind its back.
    TARV_SHA1_INLINE void Store(int j, __m128i v) {
        __m128i* at = reinterpret_cast<__m128i*>(wk + j);
        _mm_store_si128(at, v);
        __asm__("" : "+m"(*at));
    }

    template <int i>
    TARV_SHA1_INLINE uint32_t Word() {
        if constexpr (i % 4 == 0 && i + 16 < 80) {
            Next<i>();
        }
        return wk[i];
    }

    // Vector stores rather than memset: a string store's start-up would cost
    // more than the rounds of a short message. The compiler is not told the
    // value is zero, or it would make the stores a memset again.
    TARV_SHA1_INLINE void Clear() {
        __m128i zero = _mm_setzero_si128();
        __asm__("" : "+x"(zero));
        for (__m128i& v : x) {
            v = zero;
        }
        for (int j = 0; j < 80; j += 4) {
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + j), zero);
        }
        // The stores must stay although nothing reads them again.
        __asm__ __volatile__("" : : "r"(this) : "memory");
    }
};

#else

// The message schedule in a rolling window of 16 words: the block's own
// words first, then W[i] = rol1(W[i-3]^W[i-8]^W[i-14]^W[i-16]).
struct Schedule {
    uint32_t w[16];
    const uint8_t* block;

    TARV_SHA1_INLINE void Load(const uint8_t* b) { block = b; }

    template <int i>
    TARV_SHA1_INLINE uint32_t Word() {
        if constexpr (i < 16) {
            w[i] = LoadBigEndian32(block + 4 * i);
        } else {
            w[i & 15] = Rol(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        }
        return w[i & 15] + kRoundConstant[i / 20];
    }

    TARV_SHA1_INLINE void Clear() { SecureZero(w, sizeof w); }
};

#endif

// Round i; the caller rotates the roles of the five words instead of
// moving them, so a round writes only e and b.
template <int i>
TARV_SHA1_INLINE void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e,
                            Schedule& w) {
    // a, the word of the round before, comes last: the rest waits on nothing.
    e += w.template Word<i>() + F<i>(b, c, d);
    e += Rol(a, 5);
    b = Rol(b, 30);
}

template <int i>
TARV_SHA1_INLINE void FiveRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                                 Schedule& w) {
    Round<i>(a, b, c, d, e, w);
    Round<i + 1>(e, a, b, c, d, w);
    Round<i + 2>(d, e, a, b, c, w);
    Round<i + 3>(c, d, e, a, b, w);
    Round<i + 4>(b, c, d, e, a, w);
}

template <int... group>
TARV_SHA1_INLINE void EightyRounds(std::integer_sequence<int, group...>, uint32_t& a, uint32_t& b,
                                   uint32_t& c, uint32_t& d, uint32_t& e, Schedule& w) {
    (FiveRounds<group * 5>(a, b, c, d, e, w), ...);
}

#undef TARV_SHA1_INLINE

}  // namespace

Sha1Context::Sha1Context() noexcept
    : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u},
      length_(0),
      block_{},
      used_(0) {}

Sha1Context::Sha1Context(const uint32_t (&h)[5], uint64_t length) noexcept
    : h_{h[0], h[1], h[2], h[3], h[4]}, length_(length), block_{}, used_(0) {}

Sha1Context::~Sha1Context() {
    SecureZero(h_, sizeof h_);
    SecureZero(block_, sizeof block_);
}

namespace {

// count whole blocks into the state h.
void CompressBlocks(uint32_t (&h)[5], const uint8_t* blocks, size_t count) noexcept {
    Schedule w;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (; count != 0; --count, blocks += 64) {
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        w.Load(blocks);
        EightyRounds(std::make_integer_sequence<int, 16>(), a, b, c, d, e, w);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    h[0] = a;
    h[1] = b;
    h[2] = c;
    h[3] = d;
    h[4] = e;
    // The schedule holds message words: cleared once, after the last block.
    w.Clear();
}

// The message length in bits at the end of the last block. The full 64-bit
// count: the same field as a 32-bit one for every message below 2^29
// bytes, and correct beyond.
void StoreLength(uint8_t (&block)[64], uint64_t length) noexcept {
    const uint64_t bits = length * 8;
    StoreBigEndian32(block + 56, uint32_t(bits >> 32));
    StoreBigEndian32(block + 60, uint32_t(bits));
}

// The last block: `used` bytes of message already in it (at most 55), then
// 0x80, zeros and the length.
void PadLastBlock(uint8_t (&block)[64], size_t used, uint64_t length) noexcept {
    block[used] = 0x80;
    std::memset(block + used + 1, 0, 55 - used);
    StoreLength(block, length);
}

}  // namespace

void Sha1Context::Compress(const uint8_t* blocks, size_t count) noexcept {
    CompressBlocks(h_, blocks, count);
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
        Compress(block_, 1);
        used_ = 0;
    }
    // Whole blocks straight from the caller's buffer: no copy to clear.
    if (n >= 64) {
        Compress(p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    if (n != 0) {
        std::memcpy(block_, p, n);
        used_ = n;
    }
}

Sha1Digest Sha1Context::Final() noexcept {
    if (used_ > 55) {
        // No room for the length: 0x80 and zeros end this block, the length
        // goes in one of its own.
        block_[used_] = 0x80;
        std::memset(block_ + used_ + 1, 0, sizeof block_ - used_ - 1);
        Compress(block_, 1);
        std::memset(block_, 0, 56);
        StoreLength(block_, length_);
    } else {
        PadLastBlock(block_, used_, length_);
    }
    Compress(block_, 1);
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

HmacSha1Key::HmacSha1Key(ByteView key) noexcept {
    uint8_t block[64] = {};
    if (key.size() > sizeof block) {
        Sha1Digest hashed = Sha1(key);
        std::memcpy(block, hashed.bytes, sizeof hashed.bytes);
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    uint8_t pad[64];
    auto padded = [&](uint8_t with, uint32_t (&state)[5]) {
        for (size_t i = 0; i < sizeof pad; ++i) {
            pad[i] = block[i] ^ with;
        }
        Sha1Context ctx;
        ctx.Update(ByteView(pad, sizeof pad));
        for (int i = 0; i < 5; ++i) {
            state[i] = ctx.h_[i];
        }
    };
    padded(0x36, inner_);
    padded(0x5C, outer_);
    SecureZero(block, sizeof block);
    SecureZero(pad, sizeof pad);
}

HmacSha1Key::~HmacSha1Key() {
    SecureZero(inner_, sizeof inner_);
    SecureZero(outer_, sizeof outer_);
}

Sha1Digest HmacSha1Key::Mac(ByteView message) const noexcept {
    if (message.size() <= 55) {
        // One block for each hash (a counter's MAC is such): the message, then
        // the inner digest, each with its padding, compressed once from the
        // key's state.
        uint8_t block[64];
        uint32_t h[5];
        std::memcpy(h, inner_, sizeof h);
        if (!message.empty()) {
            std::memcpy(block, message.data(), message.size());
        }
        PadLastBlock(block, message.size(), 64 + message.size());
        CompressBlocks(h, block, 1);
        for (int i = 0; i < 5; ++i) {
            StoreBigEndian32(block + 4 * i, h[i]);
        }
        PadLastBlock(block, 20, 64 + 20);
        std::memcpy(h, outer_, sizeof h);
        CompressBlocks(h, block, 1);
        Sha1Digest mac;
        for (int i = 0; i < 5; ++i) {
            StoreBigEndian32(mac.bytes + 4 * i, h[i]);
        }
        SecureZero(block, sizeof block);
        SecureZero(h, sizeof h);
        return mac;
    }
    Sha1Digest inner;
    {
        Sha1Context ctx(inner_, 64);
        ctx.Update(message);
        inner = ctx.Final();
    }
    Sha1Context ctx(outer_, 64);
    ctx.Update(inner.view());
    return ctx.Final();
}

Sha1Digest HmacSha1(ByteView key, ByteView message) noexcept {
    return HmacSha1Key(key).Mac(message);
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

uint32_t Hotp(const HmacSha1Key& key, uint64_t counter) noexcept {
    // The packed counter lives on the stack: the same bytes PackBigEndian64
    // gives, without an allocation inside a noexcept path.
    uint8_t packed[8];
    StoreBigEndian32(packed, uint32_t(counter >> 32));
    StoreBigEndian32(packed + 4, uint32_t(counter));
    Sha1Digest mac = key.Mac(ByteView(packed, sizeof packed));
    const unsigned offset = mac.bytes[19] & 0x0F;
    uint8_t word[4];
    std::memcpy(word, mac.bytes + offset, sizeof word);
    const uint32_t value = LoadBigEndian32(word) & 0x7FFFFFFFu;
    SecureZero(packed, sizeof packed);
    SecureZero(word, sizeof word);
    return value % 1000000u;
}

uint32_t Hotp(ByteView key, uint64_t counter) noexcept { return Hotp(HmacSha1Key(key), counter); }

uint32_t TotpAt(ByteView key, int64_t t) noexcept {
    return Hotp(key, static_cast<uint64_t>(t) / 30);
}

bool FindTotpStep(const HmacSha1Key& key, int32_t candidate, int64_t t, uint64_t* step) noexcept {
    // t - 30 and t + 30 in unsigned arithmetic: they wrap instead of
    // overflowing, as the division on the unsigned value expects.
    const uint64_t ut = static_cast<uint64_t>(t);
    const uint32_t wanted = static_cast<uint32_t>(candidate);
    uint64_t found = 0;
    uint32_t matched = 0;
    for (uint64_t at : {ut, ut - 30, ut + 30}) {
        const uint64_t counter = at / 30;
        // All-ones when this step matches and none before it did.
        const uint32_t hit = (Hotp(key, counter) ^ wanted) == 0 ? ~matched : 0u;
        found |= counter & (uint64_t(0) - uint64_t(hit & 1u));
        matched |= hit;
    }
    if (step != nullptr) {
        *step = found;
    }
    return matched != 0;
}

bool MatchesTotpWindow(ByteView key, int32_t candidate, int64_t t) noexcept {
    return FindTotpStep(HmacSha1Key(key), candidate, t, nullptr);
}

// --- Base32 ------------------------------------------------------------------

namespace {

// One chunk of exactly 8 characters into out (room for 5 bytes); answers
// the number of bytes written. Throws std::invalid_argument.
size_t DecodeChunk(const char* chunk, uint8_t* out) {
    uint64_t group = 0;
    // The group holds secret bits on every way out, the throwing ones too.
    struct Clear {
        uint64_t& g;
        ~Clear() { SecureZero(&g, sizeof g); }
    } clear{group};
    int pads = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = chunk[i];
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
    for (size_t i = 0; i < length; ++i) {
        out[i] = uint8_t(group >> (32 - 8 * i));
    }
    return length;
}

}  // namespace

ByteString Base32DecodeChunk(std::string_view chunk) {
    if (chunk.size() != 8) {
        throw std::invalid_argument("a base32 chunk has 8 characters");
    }
    uint8_t bytes[5];
    ByteString out;
    try {
        out.assign(bytes, bytes + DecodeChunk(chunk.data(), bytes));
    } catch (...) {
        SecureZero(bytes, sizeof bytes);
        throw;
    }
    SecureZero(bytes, sizeof bytes);
    return out;
}

ByteString Base32Decode(std::string_view text) {
    // Decoded straight into the key: the whole chunks from the text, the
    // last one, completed with '=', from a copy on the stack.
    ByteString key;
    key.resize((text.size() + 7) / 8 * 5);
    char last[8];
    size_t length = 0;
    try {
        size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            length += DecodeChunk(text.data() + at, key.data() + length);
        }
        if (at < text.size()) {
            std::memset(last, '=', sizeof last);
            std::memcpy(last, text.data() + at, text.size() - at);
            length += DecodeChunk(last, key.data() + length);
        }
    } catch (...) {
        SecureZero(last, sizeof last);
        throw;  // the key's allocator clears it as it goes
    }
    SecureZero(last, sizeof last);
    SecureZero(key.data() + length, key.size() - length);
    key.resize(length);
    return key;
}

}  // namespace ctrlcfg
