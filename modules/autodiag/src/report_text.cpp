#include "report_text.h"

#include <cstdio>

namespace autodiag {

namespace {

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void Line(std::string& out, int tabs, std::string_view text) {
    out.append(static_cast<size_t>(tabs), '\t');
    out.append(text);
    out.append("\r\n");
}

void TextLine(std::string& out, const char* key, std::u16string_view value) {
    out += '\t';
    out += '"';
    out += key;
    out += "\": ";
    AppendJsonString(out, value);
    out += ",\r\n";
}

void TimeLine(std::string& out, const char* key, const plat::SystemTime& time) {
    out += '\t';
    out += '"';
    out += key;
    out += "\": \"";
    out += FormatUtcTime(time);
    out += "\",\r\n";
}

}  // namespace

int ReportStatus(int32_t errorId) {
    if (errorId == 1) return 1;
    for (const ItemRow& row : kItems) {
        if (row.warnings.Has(errorId)) return 2;
        if (row.failures.Has(errorId)) return 3;
    }
    return 0;
}

std::string FormatUtcTime(const plat::SystemTime& t) {
    char text[40];  // room for any 16-bit field
    std::snprintf(text, sizeof text, "%u-%02u-%02uT%02u:%02u:%02uZ", unsigned{t.wYear},
                  unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond});
    return text;
}

void AppendJsonString(std::string& out, std::u16string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    AppendUtf8(out, c);
                }
        }
    }
    out += '"';
}

std::string ReportText(const ReportContent& content) {
    std::string out;
    out.reserve(1024 + 3 * (content.productName.size() + content.productVersion.size()));
    Line(out, 0, "{");
    TimeLine(out, "diagnostic_datetime", content.now);
    TextLine(out, "product_name", content.productName);
    TextLine(out, "product_version", content.productVersion);
    if (content.updated) TimeLine(out, "update_datetime", *content.updated);
    if (content.lastScan) TimeLine(out, "lastscan_datetime", *content.lastScan);
    Line(out, 1, "\"protection_status\": {");
    for (size_t i = 0; i < kReportModules.size(); ++i) {
        out += "\t\t\"";
        out += kReportModules[i].key;
        out += "\": {\r\n\t\t\t\"status\": ";
        out += static_cast<char>('0' + ReportStatus(content.errorIds[i]));
        out += "\r\n";
        Line(out, 2, i + 1 < kReportModules.size() ? "}," : "}");
    }
    Line(out, 1, "}");
    Line(out, 0, "}");
    out += "\r\n";
    return out;
}

std::optional<plat::SystemTime> TimeFromUnixSeconds(int64_t seconds) {
    constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
    int64_t since1601 = 0;
    int64_t ticks = 0;
    if (__builtin_add_overflow(seconds, kEpochDelta, &since1601) || since1601 < 0 ||
        __builtin_mul_overflow(since1601, int64_t{10000000}, &ticks)) {
        return std::nullopt;
    }
    const auto v = static_cast<uint64_t>(ticks);
    return TimeFromFileTime(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}

std::optional<plat::SystemTime> TimeFromFileTime(uint32_t high, uint32_t low) {
    const plat::FileTime ft{low, high};
    plat::SystemTime time{};
    if (!plat::FileTimeToSystemTime(&ft, &time)) return std::nullopt;
    return time;
}

}  // namespace autodiag
