// Development host: loads a guest module the way the agent's service host
// does, drives its life cycle against the stand-in host and prints what it
// answers and what it asked of the host.
#include <cstdio>
#include <string>

#include <tarv/agent/guest.h>
#include <tarv/platform/module.h>
#include <tarv/platform/sync.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>

// config_step.cpp
void RunConfigStep(standin::ServiceHost& host, const std::u16string& programFolder);

namespace {

std::u16string FromUtf8(const char* text) {
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        uint32_t c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more) c &= 0x3F >> more;
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

const char* YesNo(bool value) { return value ? "true" : "false"; }

// This program's folder, with its separator: the product folder.
std::u16string ProgramFolder() {
    char16_t path[260];
    const uint32_t n = plat::GetModuleFileNameW(path, 260);
    std::u16string folder(path, n < 260 ? n : 0);
    return folder.substr(0, folder.find_last_of(u"\\/") + 1);
}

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
    if (!module.Load(FromUtf8(argv[1]))) {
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
        if (guest->GetModuleId() == 0x4009000u) RunConfigStep(host, ProgramFolder());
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
