// Between the trace port's Win32 files: what the enabling consumer asked for.
#pragma once

#include <cstdint>

namespace plat::win32 {

// The flag bits of the session that enables the provider; 0 while none does.
uint32_t TraceEnabledFlags();

}  // namespace plat::win32
