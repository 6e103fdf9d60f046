// Trace messages of a provider whose consumers choose what they hear by flag
// bits: a message is sent only while the enabling session asks for one of
// its flags, at its level or above (TraceText's rule).
#pragma once

#include <cstdint>

#include "tarv/platform/trace.h"

namespace plat {

void TraceFlagged(uint8_t level, uint32_t flags, const Guid& messageGuid, uint16_t number,
                  const char16_t* text);

}  // namespace plat
