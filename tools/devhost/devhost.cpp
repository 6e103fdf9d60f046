// Development host: loads a guest module the way the agent's service host
// does, drives its life cycle against the stand-in host and prints what it
// answers and what it asked of the host.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <tarv/agent/components.h>
#include <tarv/agent/guest.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/autodiag/item_table.h>
#include <tarv/platform/module.h>
#include <tarv/platform/sync.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>
#include <tarv/standins/utf.h>
#ifndef _WIN32
#include <tarv/sim/thread.h>
#endif

#include "engine_step.h"
#include "periphery.h"
#include "wsc.h"

// config_step.cpp
void RunConfigStep(standin::ServiceHost& host, const std::u16string& programFolder);

namespace {

const char* YesNo(bool value) { return value ? "true" : "false"; }

// The host's calls since the last print; a run of the XML service's
// element calls (the catalog's reading) shows as its count.
// This program's folder, with its separator: the product folder.
std::u16string ProgramFolder() {
    char16_t path[260];
    const uint32_t n = plat::GetModuleFileNameW(path, 260);
    std::u16string folder(path, n < 260 ? n : 0);
    return folder.substr(0, folder.find_last_of(u"\\/") + 1);
}

void PrintCalls(standin::ServiceHost& host) {
    int elementCalls = 0;
    auto flush = [&] {
        if (elementCalls) std::printf("    host: (%d XML element calls)\n", elementCalls);
        elementCalls = 0;
    };
    for (const std::string& call : host.Calls()) {
        if (call.rfind("XmlElement.", 0) == 0) {
            ++elementCalls;
            continue;
        }
        flush();
        std::printf("    host: %s\n", call.c_str());
    }
    flush();
    host.ClearCalls();
}

// Waits (on the real clock) until the providers were asked for the last
// item of the shipped hierarchy order `cycles` times: a cycle has run.
bool AwaitCycles(standin::ServiceHost& host, uint32_t cycles) {
    for (int i = 0; i < 3000; ++i) {
        if (host.ChecksOf(autodiag::kLastCheckedItem) >= cycles) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Each item's stored status, the global and the groups' health, read through
// the module's IDiagnosticManager without a new check.
void PrintStatus(IDiagnosticManager* diagnostics) {
    uint16_t count = 0;
    DiagnosticStatusEntry* records = nullptr;
    double health = -1.0;
    const uint32_t answer = diagnostics->GetDiagnosticInfo(false, &count, &records, &health);
    std::printf("GetDiagnosticInfo -> %u, %u items, global health %.1f\n", answer, count,
                answer == kDiagnosticDone ? health : -1.0);
    std::printf("  (error 1: fine; error 0: no provider answered the check; items 15 and 28\n"
                "   are the module's own memory and host-health diagnostic)\n");
    for (uint16_t i = 0; i < count; ++i) {
        const DiagnosticStatusEntry& e = records[i];
        std::printf("  item %2u  group %u  error %3d  extended %d  percent %.1f\n", e.itemId,
                    e.groupId, e.errorId, e.extendedInfo, e.percent);
    }
    void* array = records;
    diagnostics->FreeInfo(&array);
    for (uint32_t group : {1u, 2u, 3u, 4u, 6u, 7u}) {
        records = nullptr;
        const uint32_t groupAnswer =
            diagnostics->GetItemGroupInfo(group, false, &count, &records, &health);
        std::printf("  group %u -> %u, %u items, health %.1f\n", group, groupAnswer, count,
                    groupAnswer == kDiagnosticDone ? health : -1.0);
        array = records;
        diagnostics->FreeInfo(&array);
    }
}

uint32_t State(ITarvGuest* guest) {
    ITarvPluginInfo* info = nullptr;
    uint32_t state = 0;
    if (guest->GetPluginInfo(&info) && info != nullptr) info->GetState(&state);
    return state;
}

}  // namespace

int RunStatusStep(const char* dll);  // status_step.cpp

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--status") return RunStatusStep(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("devhost 1\n");
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "engine") {
        return RunEngineStep(argv[2]);
    }
    if (argc >= 2 && std::string(argv[1]) == "wsc") return RunWscStep(argc - 2, argv + 2);
    if (argc == 3 && std::string(argv[1]) == "periphery") return RunPeripheryStep(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: devhost <guest module file> | devhost engine <plug-in file> | "
                     "devhost --status <ZelkDiag file> | devhost wsc <QORWSC file> [...]\n");
        return 2;
    }
    const int32_t blocksBefore = BIRQGP_Test_LiveBlocks();
    standin::GuestModule module;
    if (!module.Load(standin::FromUtf8(argv[1]))) {
        std::fprintf(stderr, "devhost: cannot load %s or bind its exports (error %u)\n", argv[1],
                     plat::GetLastError());
        return 1;
    }
    std::printf("loaded %s: _0001_ _0002_ _0003_ bound\n", argv[1]);

    bool balanced = true;
    {
        standin::ServiceHost host;
        host.ShipCatalog();
        // A few providers answer faults, so that the health figures show them.
        host.SetCheckAnswers(11, {{1, 22, 0}});
        host.SetCheckAnswers(19, {{1, 38, 2}});
        ITarvGuest* guest = nullptr;
        const int32_t created = module.create(0, &guest);
        std::printf("_0001_ -> %d\n", created);
        if (created != 1 || guest == nullptr) {
            std::fprintf(stderr, "devhost: the module created no guest\n");
            return 1;
        }
        std::printf("  module id 0x%X, name %s, state %u\n", guest->GetModuleId(),
                    guest->GetModuleName() ? "(given)" : "(none)", State(guest));

        ITarvServiceEvents* events = nullptr;
        void* got = nullptr;
        if (guest->QueryInterface(ITarvServiceEvents::kIid, &got) == 0) {
            events = static_cast<ITarvServiceEvents*>(got);
        }

        // Each answer is taken before the state it leaves is read.
        bool answer = guest->Initialize(host.Host());
        std::printf("Initialize -> %s, state %u\n", YesNo(answer), State(guest));
        PrintCalls(host);
        answer = guest->Start(0);
        std::printf("Start -> %s, state %u\n", YesNo(answer), State(guest));
        PrintCalls(host);
        IDiagnosticManager* diagnostics = nullptr;
        if (guest->QueryInterface(IDiagnosticManager::kIid, &got) == 0) {
            diagnostics = static_cast<IDiagnosticManager*>(got);
        }
        if (guest->GetModuleId() == COMPONENT_CONFIG_GLOBAL) RunConfigStep(host, ProgramFolder());
        if (events != nullptr) {
            events->OnServiceStarted();
            std::printf("OnServiceStarted: worker threads running %d\n",
                        BIRQGP_Test_RunningThreads());
            if (diagnostics != nullptr) {
                // The worker's first cycle runs as it starts.
                std::printf("first check cycle %s\n", AwaitCycles(host, 1) ? "ran" : "DID NOT RUN");
#ifndef _WIN32
                // Natively the worker's timer runs on the simulated clock: ten
                // seconds later comes the next cycle.
                host.SetCheckAnswers(11, {{1, 1, 0}});
                while (sim::BlockedWaiters() == 0) std::this_thread::yield();
                sim::AdvanceClock(10000);
                std::printf("second check cycle (10 s later, simulated clock) %s\n",
                            AwaitCycles(host, 2) ? "ran" : "DID NOT RUN");
#endif
                PrintCalls(host);
                PrintStatus(diagnostics);
                host.ClearCalls();
            } else {
                PrintCalls(host);
            }
            events->OnServiceStopping();
            std::printf("OnServiceStopping\n");
            PrintCalls(host);
        } else {
            std::printf("ITarvServiceEvents not answered\n");
        }
        answer = guest->Stop();
        std::printf("Stop -> %s, state %u, worker threads running %d\n", YesNo(answer),
                    State(guest), BIRQGP_Test_RunningThreads());
        PrintCalls(host);
        answer = guest->Uninitialize();
        std::printf("Uninitialize -> %s, state %u\n", YesNo(answer), State(guest));
        PrintCalls(host);
        if (events != nullptr) events->Release();
        if (diagnostics != nullptr) diagnostics->Release();
        std::printf("_0002_ -> %d\n", module.release(guest));
        PrintCalls(host);

        for (const std::string& line : host.Unbalanced()) {
            std::printf("UNBALANCED: %s\n", line.c_str());
            balanced = false;
        }
    }
    module.Unload();
    const int32_t blocks = BIRQGP_Test_LiveBlocks() - blocksBefore;
    std::printf("BIRQGP: %u allocations, %d blocks left, %u faults\n",
                BIRQGP_Test_Allocations(), blocks, BIRQGP_Test_Faults());
    balanced = balanced && blocks == 0 && BIRQGP_Test_Faults() == 0;
    std::printf("%s\n", balanced ? "balanced" : "NOT balanced");
    return balanced ? 0 : 1;
}
