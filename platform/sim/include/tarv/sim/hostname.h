// Control API of the simulated host name lookup. Native build only.
#pragma once

#include <optional>
#include <string>

namespace sim {

// What gethostname answers ("SIMHOST" at first).
void SetHostName(const std::string& name);
// The official name gethostbyname answers for the host's name (the name
// itself at first); nullopt: the lookup fails.
void SetOfficialHostName(std::optional<std::string> name);

}  // namespace sim
