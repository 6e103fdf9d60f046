// Control API of the simulated COM runtime. Native build only.
#pragma once

#include <cstdint>

namespace sim {

int32_t ComInitDepth();       // the calling thread's successful CoInitialize(Ex) not yet balanced
int32_t LiveComObjects();     // simulated COM objects not released
int32_t LiveTaskMemory();     // CoTaskMem blocks handed out and not freed

}  // namespace sim
