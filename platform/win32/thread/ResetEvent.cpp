// Win32 adapter of the event, thread and waitable-timer port: ResetEvent.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

bool ResetEvent(Handle event) { return ::ResetEvent(event) != FALSE; }

}  // namespace plat
