// Tracing of the security-center library: one provider, one message GUID per
// source file, numbered messages with one text argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tarv/platform/trace.h>
#include <tarv/platform/wintypes.h>

namespace wsc {

inline constexpr plat::Guid kTraceControlGuid{
    0x3F6A9C21, 0x7B4D, 0x4E2A, {0x9D, 0x13, 0x5C, 0x8E, 0x2B, 0x47, 0xA0, 0x6F}};

// A message that cannot be made is not sent: tracing never fails a step.
inline void Trace(const plat::Guid& file, uint8_t level, uint16_t number, std::u16string_view text) noexcept {
    try {
        std::u16string s(text);
        plat::TraceText(level, file, number, s.c_str());
    } catch (...) {
    }
}
inline void TraceError(const plat::Guid& file, uint16_t number, std::u16string_view text) noexcept {
    Trace(file, plat::kTraceLevelError, number, text);
}

// "0x8004100E"
std::u16string Hex(uint32_t value);
std::u16string Decimal(uint32_t value);

}  // namespace wsc
