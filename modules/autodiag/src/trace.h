// The module's trace messages: one message GUID per source file, numbered
// within it, each with a short text and one number. Built without
// allocating, so that allocation failures can be traced too.
#pragma once

#include <cstdint>

#include <tarv/platform/trace.h>

namespace autodiag {

void TraceMessage(uint8_t level, const plat::Guid& source, uint16_t number, const char16_t* what,
                  int64_t value);

inline void TraceError(const plat::Guid& source, uint16_t number, const char16_t* what,
                       int64_t value = 0) {
    TraceMessage(plat::kTraceLevelError, source, number, what, value);
}
inline void TraceInfo(const plat::Guid& source, uint16_t number, const char16_t* what,
                      int64_t value = 0) {
    TraceMessage(plat::kTraceLevelInformation, source, number, what, value);
}

}  // namespace autodiag
