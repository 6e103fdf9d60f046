// The text of ProductDiagnostic.json, built from what the module read: 8-bit
// text, CR LF line breaks, one tab per level, keys in their fixed order.
// Texts from configuration go out as UTF-8 and JSON-escaped, so that a name
// can neither break the file nor add fields to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tarv/platform/systemtime.h>

namespace autodiag {

// One protection module of the file: its key and the diagnostic item whose
// stored status it shows, in file order.
struct ReportModule {
    const char* key;
    uint32_t item;
};
inline constexpr std::array<ReportModule, 15> kReportModules = {{
    {"advanced_protection", 21},
    {"antivirus", 5},
    {"application_control", 25},
    {"data_control_protection", 23},
    {"data_control_search", 24},
    {"data_encryption", 26},
    {"device_control", 13},
    {"exchange_antispam", 18},
    {"exchange_antivirus_mailbox", 17},
    {"exchange_antivirus_transport", 16},
    {"exchange_content_filter", 22},
    {"firewall", 11},
    {"mail", 14},
    {"web_monitor", 19},
    {"web_protection", 20},
}};

struct ReportContent {
    plat::SystemTime now{};
    std::u16string productName;
    std::u16string productVersion;
    std::optional<plat::SystemTime> updated;
    std::optional<plat::SystemTime> lastScan;
    // The stored error id of each module's item, in kReportModules order; 0
    // when nothing is stored.
    std::array<int32_t, kReportModules.size()> errorIds{};
};

// 0 nothing known, 1 in order, 2 and 3 the two classes of failure.
int ReportStatus(int32_t errorId);

// "2019-11-25T17:03:45Z": the year unpadded, the rest two digits each.
std::string FormatUtcTime(const plat::SystemTime& time);

// The text between double quotes as JSON carries it: UTF-8 (a lone surrogate
// as U+FFFD), with quote, backslash and control characters escaped.
void AppendJsonString(std::string& out, std::u16string_view text);

// The whole file, ending with the two line breaks.
std::string ReportText(const ReportContent& content);

// The last scan's Unix seconds as a calendar time; nullopt when the seconds
// lie outside what a Windows file time holds.
std::optional<plat::SystemTime> TimeFromUnixSeconds(int64_t seconds);
// A file time from its two 32-bit halves as a calendar time; nullopt when
// FileTimeToSystemTime refuses it.
std::optional<plat::SystemTime> TimeFromFileTime(uint32_t high, uint32_t low);

}  // namespace autodiag
