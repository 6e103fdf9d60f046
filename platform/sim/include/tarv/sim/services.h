// Control API of the simulated service control manager. Native build only.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct ServiceScript {
    uint32_t state = 1;              // SERVICE_STOPPED .. SERVICE_RUNNING
    uint32_t stopPendingQueries = 0; // queries answering STOP_PENDING after a stop (0xFFFFFFFF: never stops)
    // Queries answering START_PENDING before a service in that state runs
    // (0xFFFFFFFF: never).
    uint32_t startPendingQueries = 0xFFFFFFFFu;
};
void AddService(const std::u16string& name, ServiceScript script);
uint32_t ServiceState(const std::u16string& name);  // 0: no such service
// Manager and service handles opened and not closed; a closed handle answers
// ERROR_INVALID_HANDLE, CloseServiceHandle included (a stray call).
int32_t LiveServiceHandles();

}  // namespace sim
