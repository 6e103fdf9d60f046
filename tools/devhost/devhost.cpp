// Development host: loads a guest module the way the agent's service host
// does, drives its life cycle against the stand-in host and prints what it
// answers and what it asked of the host.
#include <cstdio>
#include <string>

#include <tarv/agent/guest.h>
#include <tarv/platform/sync.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>
#include <tarv/standins/utf.h>

namespace {

const char* YesNo(bool value) { return value ? "true" : "false"; }

void PrintCalls(standin::ServiceHost& host) {
    for (const std::string& call : host.Calls()) {
        std::printf("    host: %s\n", call.c_str());
    }
    host.ClearCalls();
}

uint32_t State(ITarvGuest* guest) {
    ITarvPluginInfo* info = nullptr;
    uint32_t state = 0;
    if (guest->GetPluginInfo(&info) && info != nullptr) info->GetState(&state);
    return state;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("devhost 1\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: devhost <guest module file>\n");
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
        if (events != nullptr) {
            events->OnServiceStarted();
            std::printf("OnServiceStarted: worker threads running %d\n",
                        BIRQGP_Test_RunningThreads());
            PrintCalls(host);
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
