// Control API of the simulated network configuration. Native build only.
// Every method answers CO_E_NOTINITIALIZED on a thread that has not
// initialised COM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarv/platform/wintypes.h"

namespace sim {

struct BindingPath {
    bool enabled = true;
    plat::HResult enableError = 0;
    plat::HResult isEnabledError = 0;
};
void AddNetComponent(const std::u16string& id, std::vector<BindingPath> paths);
std::vector<BindingPath> NetPaths(const std::u16string& id);
void SetNetWriteLockHolder(const std::u16string& holder);  // non-empty: AcquireWriteLock answers S_FALSE
bool NetWriteLocked();
uint32_t NetApplied();  // Apply calls that succeeded

}  // namespace sim
