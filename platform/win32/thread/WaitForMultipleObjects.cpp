// Win32 adapter of the event, thread and waitable-timer port: WaitForMultipleObjects.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t milliseconds) {
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

}  // namespace plat
