// The core's trace messages through the guest modules' tracing: a message
// GUID per source file, numbered within it, a short text and one number.
#pragma once

#include <cstdint>

#include <tarv/modules/trace.h>

namespace autodiag {

inline void TraceError(const plat::Guid& source, uint16_t number, const char16_t* what,
                       int64_t value = 0) {
    tarv_module::Trace(source, tarv_module::kError, number, what, u" ", tarv_module::Dec{value});
}
inline void TraceInfo(const plat::Guid& source, uint16_t number, const char16_t* what,
                      int64_t value = 0) {
    tarv_module::Trace(source, tarv_module::kInformation, number, what, u" ",
                       tarv_module::Dec{value});
}

}  // namespace autodiag
