// Simulated profile files over the simulated disk, with the rules the
// Windows profile functions follow (as Wine reproduces them): names compare
// without case, values are trimmed and lose one pair of enclosing quotes, a
// new section goes at the end of the file and a new key after the last key
// of its section, a replaced key keeps its place and its spelling, lines end
// in CR LF. A file the functions create is written in the ANSI code page; a
// file with a UTF-16 or UTF-8 byte-order mark keeps its encoding.
#include <optional>
#include <vector>

#include "core.h"
#include "fs.h"
#include "text.h"
#include "tarv/platform/codepage.h"
#include "tarv/platform/profile.h"

namespace sim::detail {
namespace {

// Parse picks the encoding from the byte-order mark and Save writes the same one back, so an edit
// does not convert a file. Without a mark it is Ansi, which is also what a new document starts
// with.
enum class Encoding { Ansi, Utf16, Utf8 };

struct Document {
    Encoding encoding = Encoding::Ansi;
    // Without line ends; Save adds them. Comments, blank lines and anything unrecognised stay here
    // as text and so survive an edit.
    std::vector<std::u16string> lines;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A carriage return is dropped only at the end.
std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

// Folds only the letters A to Z; other letters must match exactly.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

Document Parse(const std::string& b);

// The document of a file, parsed again only when the file changed: a
// reader asks one key at a time, as Windows' callers do.
const Document* Cached(std::u16string_view path) {
    struct Last {
        std::u16string path;
        std::string bytes;
        Document doc;
    };
    // One entry per thread, so no lock is needed. The pointer returned below stays good only until
    // the next call on the same thread, which may parse another file into it.
    static thread_local Last last;
    // The file is read on every call; only the parsing is saved.
    std::optional<std::string> bytes = ReadDiskFile(path);
    if (!bytes) return nullptr;
    // Comparing the bytes themselves catches every change to the content, including one made by
    // Save, so writers have nothing to invalidate.
    if (last.path != path || last.bytes != *bytes) {
        last.doc = Parse(*bytes);
        last.path = std::u16string(path);
        last.bytes = std::move(*bytes);
    }
    return &last.doc;
}

// Copies the cached document, so that Write can edit it without changing what readers get should
// the save fail.
std::optional<Document> Load(std::u16string_view path) {
    const Document* doc = Cached(path);
    if (doc == nullptr) return std::nullopt;
    return *doc;
}

Document Parse(const std::string& b) {
    Document doc;
    std::u16string text;
    // The casts matter: where char is signed, the byte 0xFF would compare as -1 and the mark would
    // be missed.
    if (b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE) {
        doc.encoding = Encoding::Utf16;
        // Low byte first: 41 00 becomes 0x0041. An odd byte at the end is ignored.
        for (size_t i = 2; i + 1 < b.size(); i += 2) text.push_back(char16_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8)));
    } else if (b.size() >= 3 && uint8_t(b[0]) == 0xEF && uint8_t(b[1]) == 0xBB && uint8_t(b[2]) == 0xBF) {
        doc.encoding = Encoding::Utf8;
        text = Decode(plat::kCpUtf8, std::string_view(b).substr(3));
    } else {
        text = Decode(plat::kCpAcp, b);
    }
    size_t start = 0;
    // A last line without a line end still counts, while a final line end adds no empty line: both
    // "a" and "a" followed by CR LF give one line.
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        doc.lines.push_back(std::move(line));
        start = end + 1;
    }
    return doc;
}

// Rewrites the whole file and returns 0 or an error code. Every line gets CR LF, so bare line
// feeds are converted and a last line without an end gains one.
uint32_t Save(std::u16string_view path, const Document& doc) {
    std::u16string text;
    for (const std::u16string& line : doc.lines) {
        text += line;
        text += u"\r\n";
    }
    std::string bytes;
    if (doc.encoding == Encoding::Utf16) {
        bytes = "\xFF\xFE";
        // Low byte first, the reverse of Parse.
        for (char16_t c : text) bytes += {char(c & 0xFF), char(c >> 8)};
    } else if (doc.encoding == Encoding::Utf8) {
        bytes = "\xEF\xBB\xBF" + Encode(plat::kCpUtf8, text);
    } else {
        bytes = Encode(plat::kCpAcp, text);
    }
    return WriteDiskFile(path, std::move(bytes));
}

// The section name of a header line, or nullopt for another line.
std::optional<std::u16string_view> SectionOf(std::u16string_view line) {
    std::u16string_view t = Trim(line);
    if (t.empty() || t.front() != u'[') return std::nullopt;
    t.remove_prefix(1);
    size_t close = t.find(u']');
    // A header without its closing bracket is accepted up to the end of the line, and text after
    // the bracket is ignored.
    return Trim(close == std::u16string_view::npos ? t : t.substr(0, close));
}

// Both are views into the line they came from, so they must not be used after that line is changed
// or removed.
struct KeyLine {
    std::u16string_view key;
    std::u16string_view value;
};
// Splits at the first equals sign: "a = b = c" gives key "a" and value "b = c". Blank lines,
// comments and headers are not keys.
std::optional<KeyLine> KeyOf(std::u16string_view line) {
    std::u16string_view t = Trim(line);
    if (t.empty() || t.front() == u';' || t.front() == u'[') return std::nullopt;
    size_t eq = t.find(u'=');
    // A line without an equals sign is a key with an empty value, so it can be found, listed and
    // replaced.
    if (eq == std::u16string_view::npos) return KeyLine{t, {}};
    return KeyLine{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

// [first, end) lines of the section (first is its header), or nullopt.
std::optional<std::pair<size_t, size_t>> FindSection(const Document& doc, std::u16string_view section) {
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        auto name = SectionOf(doc.lines[i]);
        // The first section of that name wins; keys in a later duplicate are not seen.
        if (!name || !SameName(*name, section)) continue;
        size_t end = i + 1;
        while (end < doc.lines.size() && !SectionOf(doc.lines[end])) ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

// Searches after the header and returns the first match, so a repeated key is hidden by the
// earlier one.
std::optional<size_t> FindKey(const Document& doc, std::pair<size_t, size_t> range, std::u16string_view key) {
    for (size_t i = range.first + 1; i < range.second; ++i) {
        auto k = KeyOf(doc.lines[i]);
        if (k && SameName(k->key, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::u16string> Lookup(const char16_t* file, const char16_t* section, const char16_t* key) {
    const Document* doc = Cached(file);
    if (doc == nullptr) {
        // Tells a missing file from a missing folder by checking the part before the last
        // backslash. A missing section or key sets no error.
        plat::SetLastError(DiskFolderExists(std::u16string(file).substr(0, std::u16string(file).rfind(u'\\')))
                               ? plat::kErrorFileNotFound
                               : plat::kErrorPathNotFound);
        return std::nullopt;
    }
    auto range = FindSection(*doc, section);
    if (!range) return std::nullopt;
    auto at = FindKey(*doc, *range, key);
    if (!at) return std::nullopt;
    std::u16string_view v = KeyOf(doc->lines[*at])->value;
    // Needs two characters, so that a lone quote is kept, and the same quote at both ends. Only
    // the outer pair goes: a value in double quotes around single quotes keeps the single ones.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    // Copied, because the view points into the cached document.
    return std::u16string(v);
}

uint32_t CopyCut(std::u16string_view text, char16_t* buffer, uint32_t size) {
    if (size == 0 || buffer == nullptr) return 0;
    // The size includes the terminator. Four characters into a buffer of 4 are cut, and the result
    // is 3, which is how a caller notices; with a buffer of 5 they fit.
    if (text.size() >= size) {
        CopyOut(text, buffer, size);
        return size - 1;
    }
    return CopyOut(text, buffer, size);
}

// Every key of the section, each terminated, then one more terminator.
uint32_t CopyKeys(const char16_t* file, const char16_t* section, char16_t* buffer, uint32_t size) {
    std::u16string list;
    if (const Document* doc = Cached(file))
        if (auto range = FindSection(*doc, section))
            for (size_t i = range->first + 1; i < range->second; ++i)
                if (auto k = KeyOf(doc->lines[i])) {
                    // Spelled as in the file, not as a caller might write it.
                    list += k->key;
                    list += u'\0';
                }
    if (size < 2 || buffer == nullptr) {
        if (size == 1) buffer[0] = 0;
        return 0;
    }
    // A cut list still ends in two terminators, at the cost of the last characters. Keys "ab" and
    // "cd" need 6 characters plus one; a buffer of 6 gets "ab", a terminator, "c" and two
    // terminators, and the result is 4.
    if (list.size() + 1 > size) {
        std::copy(list.begin(), list.begin() + (size - 2), buffer);
        buffer[size - 2] = 0;
        buffer[size - 1] = 0;
        return size - 2;
    }
    std::copy(list.begin(), list.end(), buffer);
    buffer[list.size()] = 0;
    // An empty list has no key terminator of its own, so the second one is written here.
    if (list.empty() && size >= 2) buffer[1] = 0;
    return static_cast<uint32_t>(list.size());
}

// Stops at the first character that is not a digit: "12abc" gives 12, and text without digits
// gives 0. Arithmetic is unsigned, so larger numbers wrap: 4294967296 becomes 0.
uint32_t ParseInt(std::u16string_view v) {
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
    uint32_t n = 0;
    // Hexadecimal after the optional sign: "0x1F" gives 1 * 16 + 15 = 31.
    if (i + 1 < v.size() && v[i] == u'0' && (v[i + 1] == u'x' || v[i + 1] == u'X')) {
        for (i += 2; i < v.size(); ++i) {
            char16_t c = v[i];
            int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                  : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
            if (d < 0) break;
            n = n * 16 + uint32_t(d);
        }
    } else {
        for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) n = n * 10 + uint32_t(v[i] - u'0');
    }
    // Negation modulo 2^32, so "-1" returns 0xFFFFFFFF, which reads as -1 when the caller treats
    // it as signed.
    return negative ? 0u - n : n;
}

std::string Describe(const char16_t* section, const char16_t* key, const char16_t* file) {
    return Utf8(section ? section : u"(null)") + " " + Utf8(key ? key : u"(null)") + " " + Utf8(file ? file : u"");
}

// A null key removes the section, a missing value removes the key, and otherwise the key is set.
// All edits are made in a copy in memory, and one save at the end writes them.
bool Write(const char16_t* section, const char16_t* key, const std::optional<std::u16string>& value,
           const char16_t* file) {
    std::optional<Document> loaded = Load(file);
    Document doc = loaded ? std::move(*loaded) : Document{};
    auto range = FindSection(doc, section);
    if (key == nullptr) {
        // Removing something that is not there succeeds before Save, so it neither creates nor
        // rewrites the file.
        if (!range) return true;
        // Takes everything up to the next header, including comments and blank lines.
        doc.lines.erase(doc.lines.begin() + range->first, doc.lines.begin() + range->second);
    } else if (!value) {
        if (!range) return true;
        auto at = FindKey(doc, *range, key);
        if (!at) return true;
        doc.lines.erase(doc.lines.begin() + *at);
    } else if (!range) {
        doc.lines.push_back(u"[" + std::u16string(section) + u"]");
        doc.lines.push_back(std::u16string(key) + u"=" + *value);
    } else if (auto at = FindKey(doc, *range, key)) {
        // The old key text is put back as it was spelled; the spacing around the equals sign is
        // not kept.
        doc.lines[*at] = std::u16string(KeyOf(doc.lines[*at])->key) + u"=" + *value;
    } else {
        size_t after = range->first;
        for (size_t i = range->first + 1; i < range->second; ++i)
            if (KeyOf(doc.lines[i])) after = i;
        doc.lines.insert(doc.lines.begin() + after + 1, std::u16string(key) + u"=" + *value);
    }
    if (uint32_t error = Save(file, doc)) return Fail(error);
    return true;
}

}  // namespace
}  // namespace sim::detail

namespace plat {
using namespace sim::detail;

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* def,
                                  char16_t* buffer, uint32_t size, const char16_t* file) {
    auto f = Call("GetPrivateProfileStringW", Describe(section, key, file));
    // A null key asks for the list of key names instead of a value.
    if (!f && section != nullptr && key == nullptr) return CopyKeys(file, section, buffer, size);
    std::optional<std::u16string> value;
    if (f) SetLastError(static_cast<uint32_t>(*f));
    else if (section != nullptr && file != nullptr) value = Lookup(file, section, key);
    // A key that exists with an empty value returns the empty text, not the default.
    if (value) return CopyCut(*value, buffer, size);
    // Only blanks at the end of the default are dropped; leading ones are kept.
    std::u16string_view d = def ? std::u16string_view(def) : std::u16string_view();
    while (!d.empty() && IsBlank(d.back())) d.remove_suffix(1);
    return CopyCut(d, buffer, size);
}

uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t def, const char16_t* file) {
    if (auto f = Call("GetPrivateProfileIntW", Describe(section, key, file))) {
        SetLastError(static_cast<uint32_t>(*f));
        return static_cast<uint32_t>(def);
    }
    std::optional<std::u16string> value;
    if (section != nullptr && key != nullptr && file != nullptr) value = Lookup(file, section, key);
    // Unlike the string function, an empty value counts as missing here and gives the default.
    if (!value || value->empty()) return static_cast<uint32_t>(def);
    return ParseInt(*value);
}

bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file) {
    if (auto f = Call("WritePrivateProfileStringW", Describe(section, key, file)))
        return Fail(static_cast<uint32_t>(*f));
    if (section == nullptr && key == nullptr && value == nullptr) return true;  // flush: nothing is cached
    if (section == nullptr || file == nullptr) return Fail(kErrorInvalidParameter);
    std::optional<std::u16string> v;
    // Null stays without a value and deletes the key, while an empty string writes the key with
    // nothing after the equals sign.
    if (value != nullptr) v = std::u16string(Trim(value));
    return Write(section, key, v, file);
}

bool WritePrivateProfileStructW(const char16_t* section, const char16_t* key, const void* data, uint32_t size,
                                const char16_t* file) {
    if (auto f = Call("WritePrivateProfileStructW", Describe(section, key, file)))
        return Fail(static_cast<uint32_t>(*f));
    if (section == nullptr || file == nullptr) return Fail(kErrorInvalidParameter);
    // Null data deletes the key, or the whole section when the key is null too.
    if (data == nullptr) return Write(section, key, std::nullopt, file);
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string text;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        // The checksum is the byte sum modulo 256, written as one more byte: 01 FF adds up to
        // 0x100, so the text is 01FF00.
        sum = uint8_t(sum + b);
        text += {kHex[b >> 4], kHex[b & 15]};
    }
    text += {kHex[sum >> 4], kHex[sum & 15]};
    return Write(section, key, text, file);
}

bool GetPrivateProfileStructW(const char16_t* section, const char16_t* key, void* data, uint32_t size,
                              const char16_t* file) {
    if (auto f = Call("GetPrivateProfileStructW", Describe(section, key, file)))
        return Fail(static_cast<uint32_t>(*f));
    if (section == nullptr || key == nullptr || file == nullptr || data == nullptr)
        return Fail(kErrorInvalidParameter);
    std::optional<std::u16string> value = Lookup(file, section, key);
    if (!value) return Fail(kErrorFileNotFound);
    // Two digits for each byte and two for the checksum: a structure of 2 bytes needs exactly 6
    // characters.
    if (value->size() != size_t(size) * 2 + 2) return Fail(kErrorBadLength);
    auto digit = [](char16_t c) {
        return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
             : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    };
    // As Wine's kernel32 does: each byte goes into the caller's buffer as it
    // is decoded, and the checksum is checked after them, so a damaged value
    // leaves the buffer written.
    auto* out = static_cast<uint8_t*>(data);
    uint8_t sum = 0;
    // Runs one pass beyond the data; that pass reads the checksum.
    for (size_t i = 0; i <= size_t(size); ++i) {
        const int hi = digit((*value)[2 * i]), lo = digit((*value)[2 * i + 1]);
        if (hi < 0 || lo < 0) return Fail(kErrorInvalidData);
        const uint8_t b = uint8_t(hi * 16 + lo);
        // Must come before the store, or the checksum would be written just past the caller's
        // buffer.
        if (i == size) return b == sum ? true : Fail(kErrorInvalidData);
        out[i] = b;
        sum = uint8_t(sum + b);
    }
    return true;
}

}  // namespace plat
