// Win32 adapter of the event, thread and waitable-timer port: SetWaitableTimer.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

bool SetWaitableTimer(Handle timer, int64_t dueTime, int32_t periodMs) {
    LARGE_INTEGER due;
    due.QuadPart = dueTime;
    return ::SetWaitableTimer(timer, &due, periodMs, nullptr, nullptr, FALSE) != FALSE;
}

}  // namespace plat
