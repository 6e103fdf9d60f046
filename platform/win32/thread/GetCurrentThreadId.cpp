// Win32 adapter of the event, thread and waitable-timer port: GetCurrentThreadId.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace plat
