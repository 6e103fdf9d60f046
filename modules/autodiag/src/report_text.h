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
#include <utility>

#include <tarv/autodiag/item_table.h>
#include <tarv/platform/systemtime.h>

namespace autodiag {

// One protection module of the file: its key and the diagnostic item whose
// stored status it shows.
struct ReportModule {
    const char* key;
    uint32_t item;
};
// Every row of the item table with a report key, in file order: by key.
inline constexpr auto kReportModules = [] {
    std::array<ReportModule, CountRows([](const ItemRow& row) { return row.reportKey != nullptr; })> modules{};
    size_t n = 0;
    for (const ItemRow& row : kItems) {
        if (row.reportKey == nullptr) continue;
        modules[n] = {row.reportKey, row.id};
        for (size_t i = n++; i > 0 && std::string_view(modules[i].key) < modules[i - 1].key; --i) {
            std::swap(modules[i], modules[i - 1]);
        }
    }
    return modules;
}();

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

// 0 nothing known, 1 in order, 2 and 3 the two classes of failure (the
// rows' warnings and failures).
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
