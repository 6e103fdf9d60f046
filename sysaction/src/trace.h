// Tracing of the system-action program: one provider, one message GUID per
// source file, numbered messages with one text argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarv/platform/trace.h"
#include "tarv/platform/wintypes.h"

namespace sa {

inline constexpr plat::Guid kTraceControlGuid{
    0x6B1D3E52, 0x2F0C, 0x4C47, {0x9A, 0x61, 0x3B, 0x5E, 0x0D, 0x71, 0xC2, 0x84}};

inline void Trace(const plat::Guid& file, uint8_t level, uint16_t number, std::u16string_view text) {
    std::u16string s(text);
    plat::TraceText(level, file, number, s.c_str());
}
std::u16string HexCode(uint32_t code);  // "0x80042308"

}  // namespace sa
