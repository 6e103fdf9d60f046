// ProductDiagnostic.json: where it lies, what goes into it, and its
// replacement as a whole file.
#pragma once

#include <optional>
#include <string>

#include <tarv/agent/config_items.h>

#include "report_text.h"

namespace autodiag {

class CDiagnosticManager;

// The last scan, a map with its "Timestamp"; its change rewrites the file.
inline constexpr uint32_t kCfgLastScanTime = 0x4002026;

// <common application data>[\<company>\QZLogs]\ProductDiagnostic.json, the
// company from the setup's InitialCompanyName (a REG_SZ of the 32-bit view);
// nullopt when the common application-data folder cannot be had.
std::optional<std::u16string> ReportFilePath();

// Writes bytes to a new file beside path and moves it over path, so that a
// reader sees the old file or the new one, whole. When a reader holding the
// file refuses the move (sharing, access), the file is written in place,
// emptied and rewritten through a handle shared for reading and writing,
// unless its name is a link. Nothing is written into a folder that is
// missing or a reparse point. False when path was not replaced (nothing of
// the new text is left beside it then).
bool ReplaceFileWhole(const std::u16string& path, const std::string& bytes);

// What the file shows now: the configuration read through the manager's
// session, the statuses under its main lock. False when the statuses could
// not be read.
bool GatherReport(CDiagnosticManager& manager, const plat::SystemTime& now, ReportContent* out);

// Gathers and replaces the file under the manager's main lock, then the
// writer's own lock (one writer at a time in the module).
void WriteDiagnosticFile(CDiagnosticManager& manager);

}  // namespace autodiag
