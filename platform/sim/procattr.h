// Between the simulated attribute lists and process creation.
#pragma once

#include <cstdint>

namespace sim::detail {

// Whether list is an initialised attribute list, and the 32-bit value set
// for attribute in it (read now through the address it was given), if any.
bool AttributeListInitialized(void* list);
bool AttributeListValue(void* list, uintptr_t attribute, uint32_t* value);

}  // namespace sim::detail
