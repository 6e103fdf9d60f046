// Between the service-control port's Win32 files: its handles and records as
// the system's.
#pragma once

#include <windows.h>

#include "tarv/platform/services.h"

static_assert(sizeof(SERVICE_STATUS) == sizeof(plat::ServiceStatus));
static_assert(sizeof(SERVICE_STATUS_PROCESS) == sizeof(plat::ServiceStatusProcess));
static_assert(plat::kScManagerConnect == SC_MANAGER_CONNECT && plat::kScManagerAllAccess == SC_MANAGER_ALL_ACCESS);
static_assert(plat::kServiceQueryConfig == SERVICE_QUERY_CONFIG && plat::kServiceChangeConfig == SERVICE_CHANGE_CONFIG);
static_assert(plat::kServiceQueryStatus == SERVICE_QUERY_STATUS &&
              plat::kServiceEnumerateDependents == SERVICE_ENUMERATE_DEPENDENTS);
static_assert(plat::kServiceStart == SERVICE_START && plat::kServiceStop == SERVICE_STOP &&
              plat::kServicePauseContinue == SERVICE_PAUSE_CONTINUE);
static_assert(plat::kServiceInterrogate == SERVICE_INTERROGATE &&
              plat::kServiceUserDefinedControl == SERVICE_USER_DEFINED_CONTROL);
static_assert(plat::kServiceAllAccess == SERVICE_ALL_ACCESS);

namespace plat::win32 {
inline SC_HANDLE Sc(ScHandle* h) { return reinterpret_cast<SC_HANDLE>(h); }
}  // namespace plat::win32
