// Where the module's periphery plugs into its core: the change report, the
// report file, the log, the configuration rules, the memory diagnostic and
// the Security Center upkeep. The core calls these at the points of its
// check cycle, its status lists and its configuration; the module's own
// periphery (periphery.cpp) does the work, and the core's tests put one of
// their own in place to see what the core hands it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarv/agent/diagnostic.h>

#include "status_store.h"

namespace autodiag {

class CDiagnosticManager;

class IDovazPeriphery {
public:
    // One change report of the entries whose error id changed, in order.
    virtual void SendChangeReport(CDiagnosticManager& manager, const StatusEntry* changes,
                                  size_t count) = 0;
    // Rewrites the report file; takes the main lock itself, which the check
    // cycle already holds.
    virtual void WriteDiagnosticFile(CDiagnosticManager& manager) = 0;
    // Item 1's text of a status list.
    virtual void WriteLog(const char16_t* text) = 0;
    // True when done or nothing to do; false to be run again. They take the
    // main lock, then the Security Center lock.
    virtual bool UpdateAntivirusState(CDiagnosticManager& manager) = 0;
    virtual bool UpdateFirewallState(CDiagnosticManager& manager) = 0;
    // 0 when done, nonzero to be run again. Run on the calling thread, as the
    // body of a Security Center thread or in place; the manager keeps the
    // thread's record, these never touch it.
    virtual uint32_t RefreshRegistration(CDiagnosticManager& manager) = 0;
    virtual uint32_t RemoveRegistration(CDiagnosticManager& manager) = 0;
    // Stop's release of what the upkeep holds, after its last thread ended.
    virtual void ReleaseSecurityCenter(CDiagnosticManager& manager) = 0;
    // The module's own provider of an item whose row names the module as its
    // provider, counted; null when there is none.
    virtual IDiagnostic* OwnProvider(uint32_t itemId) = 0;
    virtual bool RepairMemory(int32_t errorId) = 0;
    virtual void ReloadMemoryLimits() = 0;
    // Called under the module lock.
    virtual void ApplyConfigRules(uint32_t itemId, int32_t errorId) = 0;

protected:
    ~IDovazPeriphery() = default;
};

IDovazPeriphery& Periphery();
// Tests of the core put theirs in place; null puts the module's back.
void SetPeriphery(IDovazPeriphery* periphery);

}  // namespace autodiag
