// Control API of this process's simulated counters. Native build only.
#pragma once

#include <cstdint>

#include "tarv/platform/processinfo.h"

namespace sim {

// This process as GetCurrentProcessId, the process counters and a process
// snapshot see it. After sim::Reset: pid 1000, 4 threads, 120 handles,
// created at the wall-clock time of the reset.
struct OwnProcess {
    uint32_t pid = 1000;
    uint32_t threads = 4;
    uint32_t handles = 120;
    plat::ProcessMemoryCountersEx memory{sizeof(plat::ProcessMemoryCountersEx), 5000, 0x900000, 0x800000,
                                         0, 0, 0, 0, 0x600000, 0x700000, 0x650000};
    plat::FileTime creation{0, 0};  // {0, 0}: the time of the reset
};
void SetOwnProcess(const OwnProcess& process);
OwnProcess GetOwnProcess();

}  // namespace sim
