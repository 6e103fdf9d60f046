// Win32 adapter of the event, thread and waitable-timer port: SetEvent.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

bool SetEvent(Handle event) { return ::SetEvent(event) != FALSE; }

}  // namespace plat
