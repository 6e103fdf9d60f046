// Simulated service control manager: services follow the script a test gave.
#include <map>

#include "core.h"
#include "tarv/platform/services.h"
#include "tarv/sim/services.h"

namespace sim {
namespace detail {
namespace {

struct Service {
    ServiceScript script;
    uint32_t pendingLeft = 0;
};

std::map<std::u16string, Service>& Services() {
    static auto* services = new std::map<std::u16string, Service>;  // never destroyed, as the call log
    return *services;
}

constexpr GenericMapping kServiceMapping{
    plat::kStandardRightsRead | plat::kServiceQueryConfig | plat::kServiceQueryStatus | plat::kServiceInterrogate |
        plat::kServiceEnumerateDependents,
    plat::kStandardRightsWrite | plat::kServiceChangeConfig,
    plat::kStandardRightsExecute | plat::kServiceStart | plat::kServiceStop | plat::kServicePauseContinue |
        plat::kServiceUserDefinedControl,
    plat::kServiceAllAccess};
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kErrorInvalidServiceControl = 1052;
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kServiceAcceptStop = 1;

struct SimSc {
    bool manager;
    std::u16string service;
    uint32_t granted = 0;  // of a service handle: what its operations check
};

// Handles open now: a closed one answers ERROR_INVALID_HANDLE, as on Windows.
OpenValues<SimSc>& Open() {
    static auto* handles = new OpenValues<SimSc>;
    return *handles;
}
SimSc* Sc(plat::ScHandle* h, const char* op) { return Open().Find(h, op); }
plat::ScHandle* NewSc(bool manager, std::u16string service, uint32_t granted = 0) {
    return reinterpret_cast<plat::ScHandle*>(Open().Add(new SimSc{manager, std::move(service), granted}));
}

const bool g_reset = OnReset([] {
    Services().clear();
    Open().DeleteAll();
});

// The service handle behind h with the right asked, or null with the last
// error set: a manager handle is no service handle.
SimSc* ServiceWith(plat::ScHandle* h, uint32_t right) {
    auto* sc = reinterpret_cast<SimSc*>(h);
    if (sc == nullptr || sc->manager) return Fail(plat::kErrorInvalidHandle), nullptr;
    if (!(sc->granted & right)) return Fail(plat::kErrorAccessDenied), nullptr;
    return sc;
}

// The right ControlService needs for a control code.
uint32_t ControlRight(uint32_t control) {
    if (control == plat::kServiceControlStop) return plat::kServiceStop;
    if (control == kServiceControlInterrogate) return plat::kServiceInterrogate;
    if (control >= 128 && control <= 255) return plat::kServiceUserDefinedControl;
    return plat::kServicePauseContinue;  // pause, continue, parameter and binding changes
}

// A scripted service accepts the stop control while it runs, and no control
// while it is pending or stopped.
void Fill(plat::ServiceStatus* status, uint32_t state) {
    const uint32_t accepted = state == plat::kServiceRunning ? kServiceAcceptStop : 0;
    *status = plat::ServiceStatus{0x10, state, accepted, 0, 0, 0, 0};
}

// The service begins to stop: pending for the queries its script gives.
void BeginStop(Service& s) {
    if (s.script.stopPendingQueries == 0) {
        s.script.state = plat::kServiceStopped;
    } else {
        s.script.state = plat::kServiceStopPending;
        s.pendingLeft = s.script.stopPendingQueries;
    }
}

}  // namespace
}  // namespace detail

using namespace detail;

void AddService(const std::u16string& name, ServiceScript script) {
    // A service scripted as stopping is pending for its stop's queries.
    Services()[Lower(name)] = Service{script, script.stopPendingQueries};
}
int32_t LiveServiceHandles() { return Open().Count(); }
uint32_t ServiceState(const std::u16string& name) {
    auto it = Services().find(Lower(name));
    return it == Services().end() ? 0 : it->second.script.state;
}

}  // namespace sim

namespace plat {
using namespace sim::detail;

ScHandle* OpenSCManagerW(uint32_t access) {
    if (auto f = Call("OpenSCManagerW", "", "access=" + Hex(access))) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    return NewSc(true, {});
}
ScHandle* OpenServiceW(ScHandle* manager, const char16_t* name, uint32_t access) {
    if (auto f = Call("OpenServiceW", Utf8(name), "access=" + Hex(access))) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    SimSc* m = Sc(manager, "OpenServiceW");
    if (m == nullptr || !m->manager) return Fail(kErrorInvalidHandle), nullptr;
    if (!Services().count(Lower(name))) {
        SetLastError(kErrorServiceDoesNotExist);
        return nullptr;
    }
    return NewSc(false, Lower(name), Granted(access, kServiceMapping));
}
bool StartServiceW(ScHandle* service) {
    SimSc* h = Sc(service, "StartServiceW");
    if (h == nullptr) return Fail(kErrorInvalidHandle);
    if (auto f = Call("StartServiceW", Utf8(h->service))) return Fail(static_cast<uint32_t>(*f));
    if (!ServiceWith(service, kServiceStart)) return false;
    sim::ServiceScript& s = Services()[h->service].script;
    if (s.state != kServiceStopped) return Fail(kErrorServiceAlreadyRunning);
    s.state = kServiceRunning;
    return true;
}
bool ControlService(ScHandle* service, uint32_t control, ServiceStatus* status) {
    SimSc* h = Sc(service, "ControlService");
    if (h == nullptr) return Fail(kErrorInvalidHandle);
    if (auto f = Call("ControlService", Utf8(h->service) + " " + std::to_string(control)))
        return Fail(static_cast<uint32_t>(*f));
    if (!ServiceWith(service, ControlRight(control))) return false;
    Service& s = Services()[h->service];
    // The status is filled for these refusals too, as the manager fills it.
    Fill(status, s.script.state);
    if (s.script.state == kServiceStopped) return Fail(kErrorServiceNotActive);
    // A pending service takes no control until it has got where it goes.
    if (s.script.state == kServiceStartPending || s.script.state == kServiceStopPending)
        return Fail(kErrorServiceCannotAcceptCtrl);
    if (control == kServiceControlInterrogate) return true;
    if (control != kServiceControlStop) return Fail(kErrorInvalidServiceControl);
    BeginStop(s);
    Fill(status, s.script.state);
    return true;
}
namespace {
// A query moves a pending state on.
uint32_t Query(Service& s) {
    if (s.script.state == kServiceStopPending && s.pendingLeft != kNever) {
        if (s.pendingLeft == 0) s.script.state = kServiceStopped;
        else --s.pendingLeft;
    }
    if (s.script.state == kServiceStartPending && s.script.startPendingQueries != kNever) {
        if (s.script.startPendingQueries == 0) s.script.state = kServiceRunning;
        else --s.script.startPendingQueries;
    }
    const uint32_t answered = s.script.state;
    // A service that stops by itself does so after the query that last saw
    // it running, before whatever the caller does next.
    if (answered == kServiceRunning && s.script.runningQueries != kNever && s.script.runningQueries > 0 &&
        --s.script.runningQueries == 0)
        BeginStop(s);
    return answered;
}
}  // namespace

bool QueryServiceStatus(ScHandle* service, ServiceStatus* status) {
    SimSc* h = Sc(service, "QueryServiceStatus");
    if (h == nullptr) return Fail(kErrorInvalidHandle);
    if (auto f = Call("QueryServiceStatus", Utf8(h->service))) return Fail(static_cast<uint32_t>(*f));
    if (!ServiceWith(service, kServiceQueryStatus)) return false;
    Fill(status, Query(Services()[h->service]));
    return true;
}
bool QueryServiceStatusEx(ScHandle* service, ServiceStatusProcess* status) {
    SimSc* h = Sc(service, "QueryServiceStatusEx");
    if (h == nullptr) return Fail(kErrorInvalidHandle);
    if (auto f = Call("QueryServiceStatusEx", Utf8(h->service))) return Fail(static_cast<uint32_t>(*f));
    if (!ServiceWith(service, kServiceQueryStatus)) return false;
    const uint32_t state = Query(Services()[h->service]);
    Fill(&status->status, state);
    status->processId = state == kServiceRunning ? 4242u : 0u;
    status->serviceFlags = 0;
    return true;
}
bool CloseServiceHandle(ScHandle* h) {
    auto f = Call("CloseServiceHandle");
    SimSc* sc = Sc(h, "CloseServiceHandle");
    if (sc == nullptr) return Fail(kErrorInvalidHandle);
    Open().Delete(sc);
    return f ? Fail(static_cast<uint32_t>(*f)) : true;
}

}  // namespace plat
