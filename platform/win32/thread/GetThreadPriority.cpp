// Win32 adapter of the event, thread and waitable-timer port: GetThreadPriority.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

int32_t GetThreadPriority(Handle thread) { return ::GetThreadPriority(thread); }

}  // namespace plat
