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
// A numbered message of messageGuid with one UTF-16 text argument.
void TraceText(uint8_t level, const Guid& messageGuid, uint16_t number, const char16_t* text);

}  // namespace plat
