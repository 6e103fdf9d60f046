// Win32 adapter of the event, thread and waitable-timer port: CreateEventW.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

Handle CreateEventW(bool manualReset, bool initialState) {
    return ::CreateEventW(nullptr, manualReset, initialState, nullptr);
}

}  // namespace plat
