#include "base64.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <tarv/agent/birqgp.h>

namespace wsc {
namespace {

// Each unit on its own: a lone or paired surrogate is written as the
// three-byte form of its value, which the launcher expects.
size_t Utf8PerUnit(std::u16string_view text, unsigned char* out) {
    size_t n = 0;
    for (char16_t c : text) {
        if (c < 0x80) {
            out[n++] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            out[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            out[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            out[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
            out[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    return n;
}

struct BirqgpBlock {
    void* p;
    ~BirqgpBlock() {
        if (p) HVRS_MemoryFree_TC(p, 0, 0, 0, 0);
    }
};

}  // namespace

bool Base64Encoder::Encode(std::u16string_view text) {
    if (text.empty()) return false;
    output_.clear();
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The raw characters must fit the allocator's 32-bit size.
    if (text.size() >= (size_t{1} << 30)) return false;
    // A short conversion buffer: the C run-time heap.
    std::unique_ptr<unsigned char, decltype(&std::free)> utf8(
        static_cast<unsigned char*>(std::malloc(text.size() * 3)), &std::free);
    if (!utf8) return false;
    const size_t n = Utf8PerUnit(text, utf8.get());
    const auto chars = static_cast<uint32_t>(4 * ((n + 2) / 3));
    BirqgpBlock raw{HVRS_MemoryAllocate_TC(1, chars, nullptr, nullptr, nullptr, nullptr)};
    if (!raw.p) return false;
    char* out = static_cast<char*>(raw.p);
    const unsigned char* in = utf8.get();
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = in[i], b1 = i + 1 < n ? in[i + 1] : 0, b2 = i + 2 < n ? in[i + 2] : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out[o++] = i + 2 < n ? kAlphabet[v & 0x3F] : '=';
    }
    output_.assign(out, out + chars);
    return !output_.empty();
}

}  // namespace wsc
