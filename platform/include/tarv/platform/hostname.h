// The host's name, as Winsock's gethostname and gethostbyname behave. Winsock
// must have been started by the process (WSAStartup); these do not start it.
#pragma once

#include <cstdint>

namespace plat {

// gethostname(name, size): 0 done, nonzero (SOCKET_ERROR) on failure.
int32_t gethostname(char* name, int32_t size);
// The parts of gethostbyname's HOSTENT the system reads. The record belongs
// to Winsock (one per thread) and lives until the thread's next lookup.
struct HostEnt {
    const char* h_name;  // official name
};
// Null on failure.
const HostEnt* gethostbyname(const char* name);

}  // namespace plat
