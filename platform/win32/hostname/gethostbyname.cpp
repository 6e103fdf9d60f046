// Win32 adapter of the host-name port (Winsock): gethostbyname.
#include <winsock2.h>

#include "tarv/platform/hostname.h"

namespace plat {

const HostEnt* gethostbyname(const char* name) {
    const hostent* h = ::gethostbyname(name);
    if (h == nullptr) return nullptr;
    // Winsock's record is per thread; so is this view of it.
    thread_local HostEnt entry;
    entry.h_name = h->h_name;
    return &entry;
}

}  // namespace plat
