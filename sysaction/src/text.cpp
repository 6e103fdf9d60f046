#include "text.h"

namespace sa {
namespace {
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
}  // namespace

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::u16string Widen(std::string_view ascii) {
    std::u16string out;
    out.reserve(ascii.size());
    for (unsigned char c : ascii) out.push_back(c);
    return out;
}

std::string Narrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::u16string Decimal(int64_t value) {
    std::string s = std::to_string(value);
    return Widen(s);
}

std::u16string FormatGuid(const plat::Guid& g) {
    static const char digits[] = "0123456789ABCDEF";
    std::u16string out;
    auto hex = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out.push_back(digits[(v >> (4 * i)) & 0xF]);
    };
    out.push_back(u'{');
    hex(g.data1, 8);
    out.push_back(u'-');
    hex(g.data2, 4);
    out.push_back(u'-');
    hex(g.data3, 4);
    out.push_back(u'-');
    hex(g.data4[0], 2);
    hex(g.data4[1], 2);
    out.push_back(u'-');
    for (int i = 2; i < 8; ++i) hex(g.data4[i], 2);
    out.push_back(u'}');
    return out;
}

bool ParseGuid(std::u16string_view t, plat::Guid* out) {
    if (t.size() != 38 || t[0] != u'{' || t[37] != u'}') return false;
    if (t[9] != u'-' || t[14] != u'-' || t[19] != u'-' || t[24] != u'-') return false;
    size_t pos = 1;
    auto take = [&](int n, uint64_t* v) {
        *v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            if (t[pos] == u'-') ++pos;
            int h = HexValue(t[pos]);
            if (h < 0) return false;
            *v = (*v << 4) | static_cast<uint64_t>(h);
        }
        return true;
    };
    uint64_t v = 0;
    plat::Guid g{};
    if (!take(8, &v)) return false;
    g.data1 = static_cast<uint32_t>(v);
    if (!take(4, &v)) return false;
    g.data2 = static_cast<uint16_t>(v);
    if (!take(4, &v)) return false;
    g.data3 = static_cast<uint16_t>(v);
    for (int i = 0; i < 8; ++i) {
        if (!take(2, &v)) return false;
        g.data4[i] = static_cast<uint8_t>(v);
    }
    *out = g;
    return true;
}

int64_t ParseDecimal(std::u16string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == u' ' || t[i] == u'\t')) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    int64_t v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        v = v * 10 + (t[i] - u'0');
        if (v > 0xFFFFFFFFll) v = 0xFFFFFFFFll;
    }
    return negative ? -v : v;
}

std::vector<std::u16string> Split(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::u16string_view::npos ? at : at - start));
        if (at == std::u16string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

std::u16string Join(const std::vector<std::u16string>& parts, char16_t separator) {
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(separator);
        out += parts[i];
    }
    return out;
}

}  // namespace sa
