// Code-page conversions shared by the simulated ports that store narrow text
// (profile files, ANSI registry reads). They do not log: the port calling
// them logs its own operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::detail {

// The simulated ANSI code page: 1252 or 65001.
uint32_t AnsiCodePage();
// cp 0 means the ANSI code page. Bytes the code page cannot decode become
// U+FFFD; characters it cannot encode become '?'.
std::u16string Decode(uint32_t cp, std::string_view bytes);
std::string Encode(uint32_t cp, std::u16string_view text);

// A registry value as RegQueryValueExA answers it (text converted to the
// ANSI code page, terminator and all), with its size rules: data null asks
// the size, a smaller *size gets kErrorMoreData. Answers the Win32 error.
uint32_t AnswerAnsiValue(uint32_t valueType, const std::vector<uint8_t>& stored, uint32_t* type, void* data,
                         uint32_t* size);

}  // namespace sim::detail
