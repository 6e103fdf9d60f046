// The simulated service manager answers a control as Windows does for the
// state the service is in, so a caller's handling of a refused stop is
// reached without injected failures. Native only: the services are the
// simulation's own.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarv/platform/services.h"
#include "tarv/platform/sync.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/services.h"

namespace {

using plat::kServiceRunning;
using plat::kServiceStartPending;
using plat::kServiceStopped;
using plat::kServiceStopPending;
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kControlPause = 2, kControlInterrogate = 4;
constexpr uint32_t kErrorInvalidServiceControl = 1052;

class SimServices : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override {
        Close();
        EXPECT_EQ(sim::LiveServiceHandles(), 0);
        EXPECT_EQ(sim::StrayCalls(), std::vector<std::string>{});
    }
    // The next case of a table on an empty machine.
    void Fresh() {
        Close();
        sim::Reset();
    }
    plat::ScHandle* Open(sim::ServiceScript script) {
        sim::AddService(u"Svc", script);
        manager_ = plat::OpenSCManagerW(plat::kScManagerConnect);
        service_ = plat::OpenServiceW(manager_, u"Svc", plat::kServiceAllAccess);
        EXPECT_NE(service_, nullptr);
        return service_;
    }
    uint32_t Query() {
        plat::ServiceStatus status{};
        EXPECT_TRUE(plat::QueryServiceStatus(service_, &status));
        return status.currentState;
    }

    void Close() {
        if (service_) plat::CloseServiceHandle(service_);
        if (manager_) plat::CloseServiceHandle(manager_);
        service_ = manager_ = nullptr;
    }

    plat::ScHandle* manager_ = nullptr;
    plat::ScHandle* service_ = nullptr;
};

// A pending service takes no control, a stopped one is not active, and a
// running one takes only the controls it accepts; a refused control changes
// nothing and still reports the state.
TEST_F(SimServices, EachStateTakesOnlyTheControlsWindowsSendsIt) {
    struct Case {
        const char* what;
        sim::ServiceScript script;
        uint32_t control;
        uint32_t error;     // 0: the control is taken
        uint32_t reported;  // the state the status reports
        uint32_t after;     // the service's state after the call
    };
    const Case cases[] = {
        {"stop, running", {kServiceRunning}, plat::kServiceControlStop, 0, kServiceStopped, kServiceStopped},
        {"stop, running, stopping slowly", {kServiceRunning, 2}, plat::kServiceControlStop, 0, kServiceStopPending,
         kServiceStopPending},
        {"stop, stopped", {kServiceStopped}, plat::kServiceControlStop, plat::kErrorServiceNotActive,
         kServiceStopped, kServiceStopped},
        {"stop, stopping", {kServiceStopPending, 3}, plat::kServiceControlStop,
         plat::kErrorServiceCannotAcceptCtrl, kServiceStopPending, kServiceStopPending},
        {"stop, starting", {kServiceStartPending, 0, kNever}, plat::kServiceControlStop,
         plat::kErrorServiceCannotAcceptCtrl, kServiceStartPending, kServiceStartPending},
        {"interrogate, running", {kServiceRunning}, kControlInterrogate, 0, kServiceRunning, kServiceRunning},
        {"interrogate, stopping", {kServiceStopPending, 3}, kControlInterrogate,
         plat::kErrorServiceCannotAcceptCtrl, kServiceStopPending, kServiceStopPending},
        {"interrogate, stopped", {kServiceStopped}, kControlInterrogate, plat::kErrorServiceNotActive,
         kServiceStopped, kServiceStopped},
        {"pause, not accepted", {kServiceRunning}, kControlPause, kErrorInvalidServiceControl, kServiceRunning,
         kServiceRunning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        plat::ScHandle* s = Open(c.script);
        plat::ServiceStatus status{};
        const bool ok = plat::ControlService(s, c.control, &status);
        EXPECT_EQ(ok, c.error == 0);
        if (!ok) {
            EXPECT_EQ(plat::GetLastError(), c.error);
        }
        EXPECT_EQ(status.currentState, c.reported) << "the status is filled for these answers too";
        EXPECT_EQ(status.controlsAccepted, c.reported == kServiceRunning ? 1u : 0u);
        EXPECT_EQ(sim::ServiceState(u"Svc"), c.after);
    }
}

// A stop refused while the service is stopping does not begin the stop
// again: it ends when its own pending queries are over.
TEST_F(SimServices, ARefusedStopLeavesAStoppingServiceOnItsWay) {
    plat::ScHandle* s = Open({kServiceStopPending, 3});
    std::vector<uint32_t> states = {Query(), Query()};
    plat::ServiceStatus status{};
    EXPECT_FALSE(plat::ControlService(s, plat::kServiceControlStop, &status));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorServiceCannotAcceptCtrl);
    for (int i = 0; i < 3; ++i) states.push_back(Query());
    EXPECT_EQ(states, (std::vector<uint32_t>{kServiceStopPending, kServiceStopPending, kServiceStopPending,
                                             kServiceStopped, kServiceStopped}));
}

// A service that stops by itself does so after the queries that saw it run:
// the control that follows meets it stopping or stopped.
TEST_F(SimServices, AServiceStopsByItselfAfterItsRunningQueries) {
    struct Case {
        uint32_t stopPendingQueries;
        uint32_t error;
        std::vector<uint32_t> states;  // queried after the control
    };
    for (const Case& c : {Case{0, plat::kErrorServiceNotActive, {kServiceStopped}},
                          Case{1, plat::kErrorServiceCannotAcceptCtrl, {kServiceStopPending, kServiceStopped}}}) {
        SCOPED_TRACE(c.stopPendingQueries);
        Fresh();
        plat::ScHandle* s = Open({kServiceRunning, c.stopPendingQueries, kNever, 2});
        EXPECT_EQ(Query(), kServiceRunning);
        EXPECT_EQ(Query(), kServiceRunning);
        plat::ServiceStatus status{};
        EXPECT_FALSE(plat::ControlService(s, plat::kServiceControlStop, &status));
        EXPECT_EQ(plat::GetLastError(), c.error);
        std::vector<uint32_t> states;
        for (size_t i = 0; i < c.states.size(); ++i) states.push_back(Query());
        EXPECT_EQ(states, c.states);
        // Started again, it runs until stopped.
        EXPECT_TRUE(plat::StartServiceW(s));
        EXPECT_EQ(Query(), kServiceRunning);
        EXPECT_EQ(Query(), kServiceRunning);
    }
}

// StartServiceW refuses a service that is not stopped, pending ones included.
TEST_F(SimServices, OnlyAStoppedServiceStarts) {
    for (uint32_t state : {kServiceRunning, kServiceStartPending, kServiceStopPending}) {
        SCOPED_TRACE(state);
        Fresh();
        plat::ScHandle* s = Open({state, kNever, kNever});
        EXPECT_FALSE(plat::StartServiceW(s));
        EXPECT_EQ(plat::GetLastError(), plat::kErrorServiceAlreadyRunning);
        EXPECT_EQ(sim::ServiceState(u"Svc"), state);
    }
}

}  // namespace

#endif
