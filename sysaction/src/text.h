// Small UTF-16 text helpers of the system-action program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarv/platform/wintypes.h"

namespace sa {

// Equal without regard to the case of ASCII letters (the names compared here
// are ASCII: commands, component ids, program names).
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
std::u16string Widen(std::string_view ascii);
std::string Narrow(std::u16string_view text);  // ASCII units only; others become '?'
std::u16string Decimal(int64_t value);

// Registry form of a GUID, as StringFromGUID2 writes it: 38 units, braces,
// upper-case hexadecimal.
std::u16string FormatGuid(const plat::Guid& g);
// The registry form only (braces, hyphens at their places, 32 hex digits).
bool ParseGuid(std::u16string_view text, plat::Guid* out);

// A decimal integer as _wtoi reads it: leading blanks, an optional sign, the
// digits up to the first other character; no digit gives 0. Values beyond
// 32 bits saturate.
int64_t ParseDecimal(std::u16string_view text);

std::vector<std::u16string> Split(std::u16string_view text, char16_t separator);
std::u16string Join(const std::vector<std::u16string>& parts, char16_t separator);

}  // namespace sa
