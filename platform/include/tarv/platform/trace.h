// Software tracing (ETW) of a program's own provider. RegisterTraceGuidsW,
// TraceMessage and their kin are bound at run time from advapi32 in the
// system folder; a message is sent only while a consumer enables the provider
// at its level or above.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

inline constexpr uint8_t kTraceLevelError = 2;
inline constexpr uint8_t kTraceLevelInformation = 4;
inline constexpr uint8_t kTraceLevelVerbose = 5;

// One provider per process.
bool TraceRegister(const Guid& controlGuid);
void TraceUnregister();
// Whether a consumer enables the provider at level (or a level above it)
// with every bit of flags set, as GetTraceEnableLevel and
// GetTraceEnableFlags tell it: a caller skips building a message otherwise.
bool TraceEnabled(uint8_t level, uint32_t flags);
// A numbered message of messageGuid with one UTF-16 text argument.
void TraceText(uint8_t level, const Guid& messageGuid, uint16_t number, const char16_t* text);

}  // namespace plat
