// The body of ZELKDIAG_GetProtectionStatus: the live record when the data are
// there and trustworthy; otherwise a wait on the product's main service, one
// restart of the service host, or the last good record from the cache.
#pragma once

#include "plugin.h"
#include "zelk.h"

namespace zelk {

inline constexpr uint64_t kEarlyUptimeMs = 300000;
// The restart tool may run this long before it counts as failed: a hung tool
// must not hold the module lock, and with it every export, for ever.
inline constexpr uint32_t kRestartToolTimeoutMs = 300000;
// At most one restart of the agent's services in this time, however often
// the host asks while the data objects stay missing.
inline constexpr uint64_t kRestartIntervalMs = 900000;
inline constexpr uint32_t kServicePollRounds = 60;

// Under the module lock.
Result StatusFlow(PluginInstance* instance, ProtectionStatus* record, bool retry)
    TARV_REQUIRES(ModuleLockSection());

// The parts the flow is made of.
uint64_t UptimeMs();
// 0 running, 2004 stopped or another state, 2005 not installed, 2008 start
// pending after the rounds, -1 the service control manager is not usable.
Result PollMainService();
bool UpdaterServicePresent();
// Runs "<install folder>XAVOCU.EXE" /restartservices xavohost.exe and waits
// (bounded) for it; true when it ended with 0.
bool RunRestartTool();
bool Coherent(const ProtectionStatus* record);
void MarkUnknown(ProtectionStatus* record);

}  // namespace zelk
