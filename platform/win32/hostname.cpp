// Win32 adapter of the host-name port (Winsock).
#include <winsock2.h>

#include "tarv/platform/hostname.h"

namespace plat {

int32_t gethostname(char* name, int32_t size) { return ::gethostname(name, size); }

const HostEnt* gethostbyname(const char* name) {
    const hostent* h = ::gethostbyname(name);
    if (h == nullptr) return nullptr;
    // Winsock's record is per thread; so is this view of it.
    thread_local HostEnt entry;
    entry.h_name = h->h_name;
    return &entry;
}

}  // namespace plat
