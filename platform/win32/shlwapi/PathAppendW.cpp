// Win32 adapter of the shell light-weight helpers: PathAppendW.
#include <windows.h>
#include <shlwapi.h>

#include "tarv/platform/shlwapi.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool PathAppendW(char16_t* path, const char16_t* more) { return ::PathAppendW(W(path), W(more)) != FALSE; }

}  // namespace plat
