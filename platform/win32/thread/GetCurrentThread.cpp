// Win32 adapter of the event, thread and waitable-timer port: GetCurrentThread.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

Handle GetCurrentThread() { return ::GetCurrentThread(); }

}  // namespace plat
