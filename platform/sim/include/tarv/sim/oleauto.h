// Control API of the simulated OLE automation strings and variants. Native
// build only.
#pragma once

#include <cstdint>

namespace sim {

// A freed BSTR given to SysFreeString or SysStringLen is a stray call (calls.h).
int32_t LiveBstrs();     // from SysAllocString(Len) or VariantCopy, not freed
int32_t LiveVariants();  // initialised (VariantInit, VariantCopy into) and not cleared since

}  // namespace sim
