// Win32 adapter of the event, thread and waitable-timer port: SetThreadPriority.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

bool SetThreadPriority(Handle thread, int32_t priority) {
    return ::SetThreadPriority(thread, priority) != FALSE;
}

}  // namespace plat
