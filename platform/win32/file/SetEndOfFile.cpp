// Win32 adapter of the file, pipe and standard-handle port: SetEndOfFile.
#include <windows.h>

#include "tarv/platform/file.h"

namespace plat {

bool SetEndOfFile(Handle file) { return ::SetEndOfFile(file) != FALSE; }

}  // namespace plat
