// Control API of the simulated system version. Native build only.
#pragma once

#include <cstdint>

#include "tarv/platform/sysinfo.h"

namespace sim {

void SetOsVersion(const plat::OsVersion& version);
// What GetSystemMetrics answers for index (0 for each at first).
void SetSystemMetric(int32_t index, int32_t value);

}  // namespace sim
