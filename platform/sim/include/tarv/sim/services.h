// Control API of the simulated service control manager. Native build only.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A scripted service accepts the stop control while it runs; while it is
// pending, ControlService answers ERROR_SERVICE_CANNOT_ACCEPT_CTRL, while it
// is stopped ERROR_SERVICE_NOT_ACTIVE, and any control but stop and
// interrogate ERROR_INVALID_SERVICE_CONTROL, each with the status filled.
struct ServiceScript {
    uint32_t state = 1;              // SERVICE_STOPPED .. SERVICE_RUNNING
    // Queries answering STOP_PENDING after a stop, or from the start for a
    // service scripted as STOP_PENDING (0xFFFFFFFF: never stops).
    uint32_t stopPendingQueries = 0;
    // Queries answering START_PENDING before a service in that state runs
    // (0xFFFFFFFF: never).
    uint32_t startPendingQueries = 0xFFFFFFFFu;
    // Queries that see the service running before it begins to stop by
    // itself, as after a stop (0xFFFFFFFF: it runs until stopped).
    uint32_t runningQueries = 0xFFFFFFFFu;
};
void AddService(const std::u16string& name, ServiceScript script);
uint32_t ServiceState(const std::u16string& name);  // 0: no such service
// Manager and service handles opened and not closed; a closed handle answers
// ERROR_INVALID_HANDLE, CloseServiceHandle included (a stray call).
int32_t LiveServiceHandles();

}  // namespace sim
