#include "version_file.h"

#include <tarv/platform/file.h>
#include <tarv/platform/owners.h>

namespace ctrlcfg {

namespace {

struct VersionKey {
    const char* section;
    const char* key;
    uint32_t id;
};

constexpr VersionKey kKeys[] = {
    {"VERSION", "VERSION", 0x4009708u}, {"VERSION", "TYPE", 0x4009709u},
    {"VERSION", "NINST", 0x400970Au},   {"VERSION", "BRANCH", 0x400970Bu},
    {"VERSION", "BUILD_DATE", 0x400970Cu}, {"VERSION", "CID", 0x400970Du},
    {"MODULES", "INSTALLER", 0x400970Eu},  {"MODULES", "JOV", 0x400970Fu},
    {"MODULES", "KOVUPLATFORM", 0x4009714u},
};

// The C locale's case mapping: ASCII letters only.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "^\[([^\]]*)\]$": the whole line in brackets, no "]" between them.
bool MatchSection(std::string_view line, std::string_view* name) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return false;
    }
    const std::string_view inner = line.substr(1, line.size() - 2);
    if (inner.find(']') != std::string_view::npos) {
        return false;
    }
    *name = inner;
    return true;
}

// "KEY=(.*)" case-blind over the whole line: "." takes any byte but the
// line ends LF and CR.
bool MatchKey(std::string_view line, std::string_view key, std::string_view* value) {
    if (line.size() <= key.size() || line[key.size()] != '=') {
        return false;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        if (AsciiUpper(line[i]) != key[i]) {
            return false;
        }
    }
    const std::string_view rest = line.substr(key.size() + 1);
    if (rest.find_first_of("\r\n") != std::string_view::npos) {
        return false;
    }
    *value = rest;
    return true;
}

}  // namespace

VersionFileParser::VersionFileParser() { values_.reserve(std::size(kKeys)); }

void VersionFileParser::Feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (pendingCr_) {
            pendingCr_ = false;
            if (bytes[i] != '\n') {
                line_.push_back('\r');  // a CR alone stays in the line
            }
        }
        const size_t stop = bytes.find_first_of("\r\n", i);
        line_.append(bytes.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i));
        if (stop == std::string_view::npos) {
            break;
        }
        if (bytes[stop] == '\r') {
            pendingCr_ = true;
        } else {
            Line(line_);
            line_.clear();
        }
        i = stop + 1;
    }
}

void VersionFileParser::Finish() {
    if (pendingCr_) {
        pendingCr_ = false;
        line_.push_back('\r');
    }
    // getline gives a last line only when it holds something.
    if (!line_.empty()) {
        Line(line_);
    }
    line_.clear();
}

void VersionFileParser::Line(std::string_view line) {
    std::string_view name;
    if (MatchSection(line, &name)) {
        section_.assign(name);
        for (char& c : section_) {
            c = AsciiUpper(c);
        }
        return;
    }
    for (const VersionKey& k : kKeys) {
        bool stored = false;
        for (const VersionValue& v : values_) {
            stored = stored || v.id == k.id;
        }
        std::string_view value;
        if (stored || section_ != k.section || !MatchKey(line, k.key, &value)) {
            continue;
        }
        values_.push_back({k.id, std::string(value)});
        return;  // no line matches two keys
    }
}

std::vector<VersionValue> ParseVersionFile(std::string_view bytes) {
    VersionFileParser parser;
    parser.Feed(bytes);
    parser.Finish();
    return std::move(parser.Values());
}

std::vector<VersionValue> ReadVersionFile(std::u16string_view folder) {
    std::u16string path(folder);
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/') {
        path.push_back(u'\\');
    }
    path += kVersionFileName;
    // Shared as the C library opens it: others may read, write or delete.
    plat::ScopedHandle file(plat::CreateFileW(path.c_str(), plat::kGenericRead,
                                              plat::kFileShareRead | plat::kFileShareWrite |
                                                  plat::kFileShareDelete,
                                              plat::kOpenExisting, 0));
    if (!file) {
        return {};
    }
    VersionFileParser parser;
    char buffer[4096];
    uint32_t got = 0;
    while (plat::ReadFile(file.get(), buffer, sizeof buffer, &got) && got > 0) {
        parser.Feed(std::string_view(buffer, got));
    }
    parser.Finish();
    return std::move(parser.Values());
}

}  // namespace ctrlcfg
