// Win32 adapter of the file, pipe and standard-handle port: GetStdHandle.
#include <windows.h>

#include "tarv/platform/file.h"

namespace plat {

Handle GetStdHandle(uint32_t which) { return ::GetStdHandle(which); }

}  // namespace plat
