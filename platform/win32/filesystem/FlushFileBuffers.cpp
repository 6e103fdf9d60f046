// Win32 adapter of the file-and-folder port: FlushFileBuffers.
#include <windows.h>

#include "tarv/platform/filesystem.h"

namespace plat {

bool FlushFileBuffers(Handle file) { return ::FlushFileBuffers(file) != FALSE; }

}  // namespace plat
