// The worker thread's check cycle, system event 7 and the delayed
// notification its timer sends.
#include <tarv/agent/config_items.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/thread.h>

#include <utility>

#include "guest.h"
#include "items.h"
#include "periphery.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0xE8AF751B, 0xFAAC, 0x42CF,
                                     {0xB6, 0x43, 0x4B, 0xA9, 0xBA, 0x46, 0x89, 0x44}};

constexpr int64_t kCycle100ns = -100000000LL;  // 10 seconds from now
constexpr uint32_t kCycleMs = 10000;
constexpr uint32_t kDelayedEvent = 7;
constexpr uint32_t kDelayedTimerId = 1;
constexpr uint32_t kDelayedTimerMs = 30000;
constexpr uint32_t kEditionWithDelayedStart = 16;

bool ServiceStopping() { return __atomic_load_n(&Module().serviceStopping, __ATOMIC_SEQ_CST) != 0; }

enum class Wake { Tick, Stop, Broken };

// One wait for the next cycle: the waitable timer and the stop event; when
// the timer cannot serve, a timed wait on the stop event alone.
Wake WaitForCycle(plat::Handle timer, plat::Handle stop) {
    if (timer != nullptr) {
        if (plat::SetWaitableTimer(timer, kCycle100ns, 0)) {
            plat::Handle handles[] = {timer, stop};
            const uint32_t woke = plat::WaitForMultipleObjects(2, handles, false, plat::kInfinite);
            if (woke == plat::kWaitObject0 + 1) return Wake::Stop;
            if (woke == plat::kWaitObject0) return Wake::Tick;
            TraceError(kTraceSource, 2, u"worker: wait failed", plat::GetLastError());
        } else {
            TraceError(kTraceSource, 3, u"worker: timer not armed", plat::GetLastError());
        }
    }
    // A failed timer or wait is no stop: the cycle goes on, paced by the stop event.
    const uint32_t woke = plat::WaitForSingleObject(stop, kCycleMs);
    if (woke == plat::kWaitObject0) return Wake::Stop;
    if (woke == plat::kWaitTimeout) return Wake::Tick;
    TraceError(kTraceSource, 4, u"worker: cannot wait for the stop event", plat::GetLastError());
    return Wake::Broken;
}

// The check cycle until the stop event, then the shutdown entries. The
// event is the worker's own: Stop signals it and closes it only after the
// thread ended.
uint32_t RunWorker(plat::Handle stop) {
    CManagerRef manager;
    if (!manager) {
        TraceError(kTraceSource, 5, u"worker: no diagnostic manager");
        return 1;
    }
    plat::ScopedHandle timer(plat::CreateWaitableTimerW(true));
    if (!timer) {
        TraceError(kTraceSource, 6, u"worker: no waitable timer", plat::GetLastError());
    }
    IDovazPeriphery& periphery = Periphery();
    manager->DoDiagnostic();
    bool securityCenterDone = false;
    for (;;) {
        const Wake wake = WaitForCycle(timer.get(), stop);
        if (wake == Wake::Stop) {
            break;
        }
        if (wake == Wake::Broken) {
            return 1;  // no stop was asked for: no shutdown entries
        }
        if (!securityCenterDone) {
            uint32_t result;
            if (manager->Owner().SecurityCenterIntegration()) {
                manager->SetSkipQuery(false);
                manager->SetRefreshAfterUpdate(false);
                result = periphery.RefreshRegistration(*manager);
            } else {
                result = periphery.RemoveRegistration(*manager);
            }
            if (result == 0) {
                securityCenterDone =
                    periphery.UpdateAntivirusState(*manager) && periphery.UpdateFirewallState(*manager);
            }
        }
        if (!ServiceStopping()) {
            manager->DoDiagnostic();
        }
    }
    timer.reset();
    // The module is stopping: anti-virus and firewall are off from here on.
    StatusEntry antivirusOff{kItemAntivirus, 1, 9, 0, 0.0};
    manager->ItemStatusChanged(&antivirusOff);
    StatusEntry firewallGroupOff{kItemFirewall, 8, 48, 0, 0.0};
    manager->ItemStatusChanged(&firewallGroupOff);
    periphery.UpdateAntivirusState(*manager);
    StatusEntry firewallOff{kItemFirewall, 3, 21, 0, 0.0};
    manager->ItemStatusChanged(&firewallOff);
    periphery.UpdateFirewallState(*manager);
    return 0;
}

}  // namespace

uint32_t BIRQGP_THREADPROC_CC WorkerMain(void* stopEvent) {
    try {
        return RunWorker(static_cast<plat::Handle>(stopEvent));
    } catch (...) {
        TraceError(kTraceSource, 1, u"worker: ended by an exception");
        return 1;
    }
}

// ---- system event 7 and the delayed notification ------------------------------------

void CXAVOModDovaz::OnSystemEvent(uint32_t eventId) {
    CGatePass pass(gate_);
    if (!pass || eventId != kDelayedEvent) {
        return;
    }
    try {
        uint32_t edition = 0;
        if (ReadConfigUInt32(Transport(), 0, kCfgProductEdition, &edition) < 0 ||
            edition != kEditionWithDelayedStart) {
            return;
        }
        WriteBool(static_cast<IConfigurable*>(this), kCfgDelayedSent, true);
        {
            CLockGuard guard(&moduleLock_);
            if (!running_) {
                return;  // Stop has begun: no timer may outlive it
            }
        }
        // The earlier one must not fire as well. The timer's calls are the
        // host's and are made outside the module lock, which its callback takes.
        StopDelayedTimer();
        TarvPtr<ITimerService> timers =
            autodiag::HostService<ITimerService>(Host(), COMPONENT_HOST_SERVICES);
        if (!timers) {
            TraceError(kTraceSource, 10, u"system event: no timer service");
            return;
        }
        TarvPtr<ITimer> timer(timers->CreateTimer(kDelayedTimerId));
        if (!timer) {
            TraceError(kTraceSource, 11, u"system event: no timer");
            return;
        }
        const TarvResult started = timer->Start(kDelayedTimerMs, static_cast<ITarvTimerEvent*>(this));
        if (started < 0) {
            TraceError(kTraceSource, 12, u"system event: timer not started", started);
        }
        // Kept while the module runs; one that another system event armed
        // meanwhile, or this one when Stop has begun, is stopped.
        {
            CLockGuard guard(&moduleLock_);
            if (running_) {
                std::swap(delayedTimer_, timer);
            }
        }
        if (timer) {
            timer->Stop(static_cast<ITarvTimerEvent*>(this));
        }
    } catch (...) {
    }
}

TarvResult CXAVOModDovaz::OnTimer(uint32_t timerId) {
    CGatePass pass(gate_);
    if (!pass) {
        return TARV_E_FAIL;
    }
    if (timerId != kDelayedTimerId) {
        return 0;
    }
    try {
        PostDelayedNotification();
        StopDelayedTimer();
    } catch (...) {
    }
    return 0;
}

bool CXAVOModDovaz::PostDelayedNotification() {
    TarvPtr<INotificationService> service =
        autodiag::HostService<INotificationService>(Host(), COMPONENT_HOST_SERVICES);
    if (!service) {
        TraceError(kTraceSource, 13, u"delayed notification: no notification service");
        return false;
    }
    TarvPtr<INotification> notification(
        service->CreateNotification(NOTIFY_AUTODIAGNOSTIC_DELAYED, COMPONENT_AUTODIAGNOSTIC, 0, 0));
    if (!notification) {
        TraceError(kTraceSource, 14, u"delayed notification: not created");
        return false;
    }
    bool consumed = false;
    if (service->HasConsumers(notification.Get(), &consumed) < 0 || !consumed) {
        return false;
    }
    const TarvResult sent = service->Send(notification.Get());
    if (sent < 0) {
        TraceError(kTraceSource, 15, u"delayed notification: not sent", sent);
        return false;
    }
    return true;
}

}  // namespace autodiag
