// The components of the module's periphery the guest object holds through
// its life cycle: the configuration rules and the memory diagnostic.
#pragma once

#include "config_rules.h"
#include "memory_diagnostic.h"
