// Win32 adapter of the code-page port: GetACP.
#include <windows.h>

#include "tarv/platform/codepage.h"

namespace plat {

uint32_t GetACP() { return ::GetACP(); }

}  // namespace plat
