// Win32 adapter of the event, thread and waitable-timer port: GetExitCodeThread.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

bool GetExitCodeThread(Handle thread, uint32_t* exitCode) {
    DWORD code = 0;
    if (!::GetExitCodeThread(thread, &code)) {
        return false;
    }
    *exitCode = code;
    return true;
}

}  // namespace plat
