// Module-wide state of the plug-in: the activation lock, set up at process
// attach and ended at detach.
#pragma once

#include <tarv/platform/sync.h>

namespace vebmdt {

// Guards the event technologies' first-activation counters.
plat::CriticalSection* ActivationLock();

void OnProcessAttach(void* instance);
void OnProcessDetach();

}  // namespace vebmdt
