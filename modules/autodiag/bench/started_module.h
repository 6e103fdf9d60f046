// The real module of the benchmarks, loaded and started over the shipped
// catalog against the stand-in host, one check cycle run, no trace consumer
// listening (as in the field).
#pragma once

#include <cstdio>

#include <tarv/agent/guest.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/sim/trace.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>
#include <tarv/standins/utf.h>

struct StartedModule {
    StartedModule() {
        sim::DisableTrace();
        module.Load(standin::FromUtf8(TARV_MODULE_PATH));
        host.ShipCatalog();
        module.create(0, &guest);
        guest->Initialize(host.Host());
        if (!guest->Start(0)) std::fprintf(stderr, "Start failed\n");
        void* got = nullptr;
        guest->QueryInterface(IDiagnosticManager::kIid, &got);
        diagnostics = static_cast<IDiagnosticManager*>(got);
        diagnostics->DoDiagnostic();
        got = nullptr;
        guest->QueryInterface(ITarvProcessMessage::kIid, &got);
        messages = static_cast<ITarvProcessMessage*>(got);
        host.ClearCalls();
    }
    ~StartedModule() {
        messages->Release();
        diagnostics->Release();
        guest->Stop();
        guest->Uninitialize();
        module.release(guest);
    }
    standin::GuestModule module;
    standin::ServiceHost host;
    ITarvGuest* guest = nullptr;
    IDiagnosticManager* diagnostics = nullptr;
    ITarvProcessMessage* messages = nullptr;
};
