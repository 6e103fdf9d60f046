#include "text.h"

#include <cstring>

#include <tarv/platform/codepage.h>

#include "zelk.h"

namespace zelk {

size_t Length(const char16_t* text) {
    size_t n = 0;
    while (text && text[n]) ++n;
    return n;
}

char* ToNarrow(const char16_t* text, int32_t units, uint32_t codePage, size_t* bytes) {
    if (text == nullptr) return nullptr;
    if (units < 0) units = static_cast<int32_t>(Length(text));
    char* out = nullptr;
    int32_t n = 0;
    if (units > 0) {
        n = plat::WideCharToMultiByte(codePage, text, units, nullptr, 0);
        if (n <= 0) return nullptr;
    }
    out = static_cast<char*>(Qmalloc(size_t(n) + 1, 0));
    if (out == nullptr) return nullptr;
    if (units > 0 && plat::WideCharToMultiByte(codePage, text, units, out, n) != n) {
        Qfree(out);
        return nullptr;
    }
    out[n] = 0;
    if (bytes) *bytes = size_t(n);
    return out;
}

char16_t* ToWide(const char* text) {
    if (text == nullptr) return nullptr;
    const int32_t bytes = static_cast<int32_t>(std::strlen(text));
    int32_t n = 0;
    if (bytes > 0) {
        n = plat::MultiByteToWideChar(plat::kCpAcp, text, bytes, nullptr, 0);
        if (n <= 0) return nullptr;
    }
    auto* out = static_cast<char16_t*>(Qmalloc((size_t(n) + 1) * sizeof(char16_t), 0));
    if (out == nullptr) return nullptr;
    if (bytes > 0 && plat::MultiByteToWideChar(plat::kCpAcp, text, bytes, out, n) != n) {
        Qfree(out);
        return nullptr;
    }
    out[n] = 0;
    return out;
}

bool CopyNarrowCut(const char16_t* text, uint32_t codePage, char* field, size_t capacity) {
    if (capacity == 0) return false;
    field[0] = 0;
    size_t units = Length(text);
    size_t bytes = 0;
    char* all = ToNarrow(text, static_cast<int32_t>(units), codePage, &bytes);
    if (all == nullptr) return false;
    if (bytes < capacity) {
        std::memcpy(field, all, bytes + 1);
        Qfree(all);
        return true;
    }
    Qfree(all);
    // The longest prefix of whole characters that fits: a byte count taken
    // from the end of the converted text could split a character. A prefix
    // ending inside a surrogate pair takes the pair whole.
    auto whole = [&](size_t p) { return p > 0 && p < units && text[p] >= 0xDC00 && text[p] < 0xE000 ? p + 1 : p; };
    auto fits = [&](size_t p) {
        const size_t q = whole(p);
        if (q == 0) return true;
        const int32_t n = plat::WideCharToMultiByte(codePage, text, static_cast<int32_t>(q), nullptr, 0);
        return n > 0 && size_t(n) < capacity;
    };
    size_t low = 0, high = units;
    while (low < high) {
        const size_t mid = low + (high - low + 1) / 2;
        if (fits(mid)) low = mid;
        else high = mid - 1;
    }
    low = whole(low);
    if (low == 0) return true;
    const int32_t n = plat::WideCharToMultiByte(codePage, text, static_cast<int32_t>(low), field,
                                                static_cast<int32_t>(capacity - 1));
    if (n <= 0) {
        field[0] = 0;
        return false;
    }
    field[n] = 0;
    return true;
}

}  // namespace zelk
