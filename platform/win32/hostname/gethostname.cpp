// Win32 adapter of the host-name port (Winsock): gethostname.
#include <winsock2.h>

#include "tarv/platform/hostname.h"

namespace plat {

int32_t gethostname(char* name, int32_t size) { return ::gethostname(name, size); }

}  // namespace plat
