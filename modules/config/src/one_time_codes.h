// Base32 secrets, SHA-1, HMAC-SHA1 and the time-based one-time codes that the
// global settings check a candidate code against. Pure functions; no state.
//
// Every buffer these routines allocate for key material, messages or digests
// is cleared before its storage goes back to the heap, including the copies
// a growing vector leaves behind (SecureAllocator clears on deallocate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace ctrlcfg {

// Sets n bytes at p to zero in a way the compiler may not drop as a dead store.
void SecureZero(void* p, size_t n) noexcept;

// Allocator whose blocks are cleared before they are freed, so a vector that
// grows leaves no copy of its earlier contents on the heap.
template <class T>
struct SecureAllocator {
    using value_type = T;
    SecureAllocator() noexcept = default;
    template <class U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        SecureZero(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const SecureAllocator<U>&) const noexcept {
        return true;
    }
};

// Byte string: key material, messages, packed counters.
using ByteString = std::vector<uint8_t, SecureAllocator<uint8_t>>;
using ByteView = std::span<const uint8_t>;

inline void SecureZero(ByteString& bytes) noexcept { SecureZero(bytes.data(), bytes.size()); }

// A 20-byte SHA-1 digest or HMAC-SHA1 value, cleared when it goes away.
struct Sha1Digest {
    uint8_t bytes[20] = {};
    Sha1Digest() = default;
    Sha1Digest(const Sha1Digest&) = default;
    Sha1Digest& operator=(const Sha1Digest&) = default;
    ~Sha1Digest() { SecureZero(bytes, sizeof bytes); }
    ByteView view() const noexcept { return ByteView(bytes, sizeof bytes); }
};

// Incremental SHA-1 (FIPS 180-4). The working state and the partial block are
// cleared by Final and by the destructor.
class Sha1Context {
public:
    Sha1Context() noexcept;
    ~Sha1Context();
    Sha1Context(const Sha1Context&) = delete;
    Sha1Context& operator=(const Sha1Context&) = delete;
    void Update(ByteView data) noexcept;
    Sha1Digest Final() noexcept;

private:
    friend class HmacSha1Key;
    // Resumes from the state after length bytes (a multiple of 64).
    Sha1Context(const uint32_t (&h)[5], uint64_t length) noexcept;
    // count whole blocks; the working schedule is cleared once, at the end.
    void Compress(const uint8_t* blocks, size_t count) noexcept;
    uint32_t h_[5];
    uint64_t length_;  // bytes hashed so far
    uint8_t block_[64];
    size_t used_;
};

ByteString PackBigEndian32(uint32_t v);
ByteString PackBigEndian64(uint64_t v);

// RFC 4648 base32 (upper-case alphabet, '=' pad). The text is completed with
// '=' to a multiple of 8 first. Throws std::invalid_argument on bad input.
ByteString Base32Decode(std::string_view text);
// Exactly 8 characters to 1-5 bytes; throws std::invalid_argument.
ByteString Base32DecodeChunk(std::string_view chunk);

Sha1Digest Sha1(ByteView message) noexcept;

// An HMAC-SHA1 key (RFC 2104, 64-byte block) with its two padded blocks
// hashed once, so each MAC costs the compressions of its message alone.
// Both states are cleared when it goes.
class HmacSha1Key {
public:
    explicit HmacSha1Key(ByteView key) noexcept;
    ~HmacSha1Key();
    HmacSha1Key(const HmacSha1Key&) = delete;
    HmacSha1Key& operator=(const HmacSha1Key&) = delete;
    Sha1Digest Mac(ByteView message) const noexcept;

private:
    uint32_t inner_[5];
    uint32_t outer_[5];
};

Sha1Digest HmacSha1(ByteView key, ByteView message) noexcept;
// RFC 4226, 6 digits.
uint32_t Hotp(ByteView key, uint64_t counter) noexcept;
uint32_t Hotp(const HmacSha1Key& key, uint64_t counter) noexcept;
// RFC 6238: step 30 s from 0, t taken as unsigned 64-bit.
uint32_t TotpAt(ByteView key, int64_t t) noexcept;
// The code of t's step, the one before and the one after. All three codes are
// computed and compared without an early exit, so the time taken does not
// depend on which (if any) matched.
bool MatchesTotpWindow(ByteView key, int32_t candidate, int64_t t) noexcept;
// The same window; step (when not null) takes the counter of the first step
// that matched, in the order t's, the one before, the one after.
bool FindTotpStep(const HmacSha1Key& key, int32_t candidate, int64_t t, uint64_t* step) noexcept;

}  // namespace ctrlcfg
