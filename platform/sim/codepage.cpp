// Simulated code pages: Windows-1252 (the default ANSI code page) and UTF-8,
// which a test may make the ANSI code page to see multi-byte narrow text.
#include <atomic>

#include "core.h"
#include "text.h"
#include "tarv/platform/codepage.h"
#include "tarv/sim/codepage.h"

namespace sim {
namespace detail {
namespace {

// Holds either 1252 or UTF-8, because SetAnsiCodePage turns other values into 1252. Decode and
// Encode read it whenever a caller passes one of the two ANSI aliases.
std::atomic<uint32_t> g_acp{1252};
const bool g_reset = OnReset([] { g_acp = 1252; });

// 0x80..0x9F of Windows-1252; the five holes keep their byte value.
constexpr char16_t k1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one code point as one to four bytes, the lead byte giving the length: U+20AC becomes E2
// 82 AC.
void PutUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    } else {
        out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                char(0x80 | (c & 0x3F))};
    }
}

// Above U+FFFF the value less 0x10000 is split into two ten-bit halves: U+1F600 leaves 0xF600,
// which gives D83D DE00.
void PutUtf16(std::u16string& out, uint32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace

uint32_t AnsiCodePage() { return g_acp; }

// Turns bytes into UTF-16 without ever failing: malformed UTF-8 becomes U+FFFD. A code page other
// than UTF-8 is read as Windows-1252.
std::u16string Decode(uint32_t cp, std::string_view bytes) {
    if (cp == plat::kCpAcp || cp == plat::kCpThreadAcp) cp = g_acp;
    std::u16string out;
    if (cp != plat::kCpUtf8) {
        // Only 0x80 to 0x9F need the table, so 0x80 gives U+20AC. Elsewhere the byte value is the
        // code point.
        for (unsigned char b : bytes) out.push_back(b >= 0x80 && b < 0xA0 ? k1252[b - 0x80] : char16_t(b));
        return out;
    }
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int more = 0;
        uint32_t c = 0;
        // The ranges leave out C0, C1 and F5 upwards, which begin no valid sequence. For those,
        // and for a stray continuation byte, more stays 0 and the byte is treated as malformed.
        if (b >= 0xC2 && b < 0xE0) more = 1, c = b & 0x1F;
        else if (b >= 0xE0 && b < 0xF0) more = 2, c = b & 0x0F;
        else if (b >= 0xF0 && b < 0xF5) more = 3, c = b & 0x07;
        // The last continuation byte sits at i + more and must lie inside the input, or the loop
        // below would read past the end.
        bool ok = more > 0 && i + more < bytes.size();
        for (int k = 1; ok && k <= more; ++k) {
            const unsigned char t = bytes[i + k];
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        // The smallest code point that needs this many bytes. It rejects overlong forms: E0 80 80
        // decodes to 0, which is below 0x800.
        const uint32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
        if (!ok || c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            out.push_back(0xFFFD);
            // Moves on by one byte only, so the bytes after a bad lead are examined again. A text
            // cut off after E2 82 therefore gives two U+FFFD.
            ++i;
            continue;
        }
        PutUtf16(out, c);
        i += more + 1;
    }
    return out;
}

// The reverse of Decode. Surrogates are resolved to a code point first, so that both code pages
// work on whole characters.
std::string Encode(uint32_t cp, std::u16string_view text) {
    if (cp == plat::kCpAcp || cp == plat::kCpThreadAcp) cp = g_acp;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i keeps the low half from being read again as a lone one.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A surrogate without its partner has no encoding. It comes out as U+FFFD in UTF-8
            // and, as the table lacks that character, as '?' in Windows-1252.
            c = 0xFFFD;
        }
        if (cp == plat::kCpUtf8) {
            PutUtf8(out, c);
            continue;
        }
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            out.push_back(char(c));
            continue;
        }
        // Characters outside ASCII and 0xA0 to 0xFF are searched for in the table: U+20AC is found
        // at index 0 and becomes 0x80. What is not found stays '?'.
        char mapped = '?';
        for (int k = 0; k < 32; ++k)
            if (k1252[k] == c) mapped = char(0x80 + k);
        out.push_back(mapped);
    }
    return out;
}

}  // namespace detail

void SetAnsiCodePage(uint32_t codePage) { detail::g_acp = codePage == plat::kCpUtf8 ? plat::kCpUtf8 : 1252; }

}  // namespace sim

namespace plat {
using namespace sim::detail;

namespace {
// Both directions: convert length units of text (-1: with its terminator)
// into out, or measure when size is 0.
template <class From, class To, class Converter>
int32_t Convert(const char* op, uint32_t codePage, const From* text, int32_t length, To* out, int32_t size,
                Converter convert) {
    // The comma sets the last error and still answers 0. The code page is logged as passed, before
    // an ANSI alias is resolved, so injections have to name that same number.
    if (auto f = Call(op, std::to_string(codePage))) return Fail(static_cast<uint32_t>(*f)), 0;
    if (text == nullptr || size < 0 || (size > 0 && out == nullptr)) return Fail(kErrorInvalidParameter), 0;
    // A negative length takes in the terminator, so it is converted and counted: measuring "abc"
    // answers 4. With an explicit length no terminator is added, and the caller must supply its
    // own.
    std::basic_string_view<From> in = length < 0
        ? std::basic_string_view<From>(text, std::char_traits<From>::length(text) + 1)
        : std::basic_string_view<From>(text, size_t(length));
    auto converted = convert(codePage, in);
    if (size == 0) return static_cast<int32_t>(converted.size());
    // The whole result fits or nothing is written; out is never left with a partial conversion.
    if (converted.size() > size_t(size)) return Fail(kErrorInsufficientBuffer), 0;
    std::copy(converted.begin(), converted.end(), out);
    return static_cast<int32_t>(converted.size());
}
}  // namespace

int32_t MultiByteToWideChar(uint32_t codePage, const char* text, int32_t length, char16_t* out, int32_t size) {
    return Convert("MultiByteToWideChar", codePage, text, length, out, size, Decode);
}
int32_t WideCharToMultiByte(uint32_t codePage, const char16_t* text, int32_t length, char* out, int32_t size) {
    return Convert("WideCharToMultiByte", codePage, text, length, out, size, Encode);
}
uint32_t GetACP() { return AnsiCodePage(); }

}  // namespace plat
