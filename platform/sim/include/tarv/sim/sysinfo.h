// Control API of the simulated system version. Native build only.
#pragma once

#include "tarv/platform/sysinfo.h"

namespace sim {

void SetOsVersion(const plat::OsVersion& version);

}  // namespace sim
