// Control API of the simulated trace provider. Native build only.
#pragma once

#include <string>
#include <vector>

namespace sim {

const std::vector<std::u16string>& TraceMessages();
bool TraceRegistered();

}  // namespace sim
