// Service control manager as OpenSCManagerW and its kin behave.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

struct ScHandle;  // SC_HANDLE

inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr uint32_t kServiceQueryConfig = 0x0001;
inline constexpr uint32_t kServiceChangeConfig = 0x0002;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceEnumerateDependents = 0x0008;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServicePauseContinue = 0x0040;
inline constexpr uint32_t kServiceInterrogate = 0x0080;
inline constexpr uint32_t kServiceUserDefinedControl = 0x0100;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;
inline constexpr uint32_t kServiceControlStop = 1;

inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;

struct ServiceStatus {  // SERVICE_STATUS
    uint32_t serviceType;
    uint32_t currentState;
    uint32_t controlsAccepted;
    uint32_t win32ExitCode;
    uint32_t serviceSpecificExitCode;
    uint32_t checkPoint;
    uint32_t waitHint;
};

struct ServiceStatusProcess {  // SERVICE_STATUS_PROCESS: SERVICE_STATUS, then two words
    ServiceStatus status;
    uint32_t processId;
    uint32_t serviceFlags;
};
static_assert(sizeof(ServiceStatusProcess) == 36);

// Null on failure, with the reason in GetLastError.
ScHandle* OpenSCManagerW(uint32_t access);  // local machine, active database
ScHandle* OpenServiceW(ScHandle* manager, const char16_t* name, uint32_t access);
bool StartServiceW(ScHandle* service);  // no arguments
bool ControlService(ScHandle* service, uint32_t control, ServiceStatus* status);
bool QueryServiceStatus(ScHandle* service, ServiceStatus* status);
// QueryServiceStatusEx(SC_STATUS_PROCESS_INFO).
bool QueryServiceStatusEx(ScHandle* service, ServiceStatusProcess* status);
bool CloseServiceHandle(ScHandle* h);

}  // namespace plat
