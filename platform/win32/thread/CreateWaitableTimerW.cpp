// Win32 adapter of the event, thread and waitable-timer port: CreateWaitableTimerW.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

Handle CreateWaitableTimerW(bool manualReset) {
    return ::CreateWaitableTimerW(nullptr, manualReset, nullptr);
}

}  // namespace plat
