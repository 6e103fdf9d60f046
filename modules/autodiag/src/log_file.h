// Dovaz.log: one stamped line per text of diagnostic item 1, appended in the
// temporary folder of the host process, in the thread's ANSI code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tarv/platform/systemtime.h>

namespace autodiag {

// Message units a line keeps; a longer message is cut at a character's
// boundary and marked, so that the cut shows.
inline constexpr size_t kLogMessageUnits = 4096;
inline constexpr std::u16string_view kLogCutMark = u" [...]";

// "[dd-mm-yyyy hh:mm:ss.mmm][PID p][TID t]: " + message + CR LF. Control
// characters of the message (CR and LF among them) become blanks, so one
// message is one line.
std::u16string FormatLogLine(const plat::SystemTime& local, uint32_t pid, uint32_t tid,
                             std::u16string_view message);

// The line in the thread's ANSI code page (characters it lacks as the
// system replaces them); empty when the conversion fails.
std::string EncodeLogLine(std::u16string_view line);

// Appends one line for the message to Dovaz.log; nothing is reported. The
// file is not written when the temporary folder cannot be had, when the name
// is a link, or when it has another name too.
void WriteLog(const char16_t* message);

}  // namespace autodiag
