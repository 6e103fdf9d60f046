// Win32 adapter of the flagged trace messages, over the trace port's provider.
#include "tarv/platform/trace_flags.h"

#include "trace_state.h"

namespace plat {

void TraceFlagged(uint8_t level, uint32_t flags, const Guid& messageGuid, uint16_t number,
                  const char16_t* text) {
    if ((win32::TraceEnabledFlags() & flags) == 0) return;
    TraceText(level, messageGuid, number, text);
}

}  // namespace plat
