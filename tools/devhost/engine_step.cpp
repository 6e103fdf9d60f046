// The development host's engine step: loads the analysis-technology plug-in
// the way the analysis engine does, against the stand-in engine, and prints
// what it registered, how each technology answers and every engine call.
#include <cstdio>
#include <string>

#include <tarv/standins/engine_driver.h>

#include "engine_step.h"

namespace {

using standin::Slot;

constexpr uint32_t kMemory = 0x3077000;
constexpr TProfile kProfile = 0;

// Engine calls since the last print; the registration lines are kept apart.
uint32_t g_printed = 0;

void PrintCalls() {
    for (const std::string& line : standin::EngineLog(g_printed)) {
        std::printf("    engine: %s\n", line.c_str());
    }
    g_printed = VEBSTAND_LogSize();
}

void PrintRegistration(const char* title, const char* prefix) {
    std::printf("%s:\n", title);
    for (const std::string& line : standin::EngineCalls(prefix)) {
        std::printf("  %s\n", line.c_str() + std::string(prefix).size() + 1);
    }
}

void DriveMemoryTechnology(IPlugin* plugin) {
    ITarvInterface* tech = nullptr;
    TarvResult r = Slot<TarvResult, uint32_t, IPluginManager*, IManagerBase*, ITarvInterface**>(
        plugin, 0, kMemory, VEBSTAND_PluginManager(), VEBSTAND_Manager(), &tech);
    std::printf("CreateObject 0x%X -> 0x%X\n", kMemory, static_cast<uint32_t>(r));
    PrintCalls();
    if (tech == nullptr) return;

    VEBSTAND_SetBool(kProfile, 0x3077001, true);
    VEBSTAND_SetBool(kProfile, 0x3017002, true);
    VEBSTAND_SetUInt32(kProfile, 0x4009025, 25);
    r = Slot<TarvResult, TProfile>(tech, 5, kProfile);
    std::printf("Initialize(%d) -> 0x%X\n", kProfile, static_cast<uint32_t>(r));
    PrintCalls();
    r = Slot<TarvResult>(tech, 3);
    std::printf("Activate -> 0x%X\n", static_cast<uint32_t>(r));
    PrintCalls();

    // A memory sample whose analysis finds verdict 20.
    const uint32_t items[6] = {0x402012A, 0x402012B, 0x402012C, 0x402012D, 0x402012E, 0x4020131};
    const int32_t values[6] = {20, 1, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) VEBSTAND_SetResult(items[i], values[i]);
    ISample* sample = VEBSTAND_NewSample(5, true);
    const uint8_t block[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    VEBSTAND_SetContextItem(sample, 0x1010016, block, sizeof block);
    int32_t verdict = -1;
    r = Slot<TarvResult, ISample*, int32_t*, uint32_t>(tech, 7, sample, &verdict, 0u);
    std::printf("Analyze(memory sample) -> 0x%X, verdict %d\n", static_cast<uint32_t>(r), verdict);
    PrintCalls();
    sample->Release();

    r = Slot<TarvResult, TItemChangeType>(tech, 6, 1);
    std::printf("Reload(1) -> 0x%X\n", static_cast<uint32_t>(r));
    PrintCalls();
    const uint32_t told = VEBSTAND_ChangeItem(-2, 0x4009025);
    std::printf("configuration change of 0x4009025: %u callback(s)\n", told);
    PrintCalls();
    Slot<void>(tech, 4);
    std::printf("Deactivate\n");
    PrintCalls();
    std::printf("Release -> %d\n", Slot<int32_t>(tech, 1));
    PrintCalls();
}

}  // namespace

int RunEngineStep(const char* pluginPath) {
    const int32_t blocksBefore = ZUTALLOC_Test_LiveBlocks();
    bool balanced = true;
    {
        standin::PluginModule module;
        if (!module.Load(standin::Widen(pluginPath))) {
            std::fprintf(stderr, "devhost: cannot load %s or bind GetPlugin\n", pluginPath);
            return 1;
        }
        std::printf("loaded %s: GetPlugin bound\n", pluginPath);
        const int32_t loadedBlocks = ZUTALLOC_Test_LiveBlocks();
        VEBSTAND_Reset();
        g_printed = 0;

        IPlugin* plugin = module.getPlugin();
        std::printf("GetPlugin -> %s\n", plugin ? "plug-in object" : "null");
        if (plugin == nullptr) {
            PrintCalls();
            return 1;
        }
        std::printf("technologies:");
        for (uint32_t i = 0;; ++i) {
            uint32_t id = 0;
            if (Slot<TarvResult, uint32_t, uint32_t*>(plugin, 2, i, &id) != 0) break;
            std::printf(" 0x%X", id);
        }
        std::printf("\n");
        PrintRegistration("defaults", "SetDefault");
        PrintRegistration("subscriptions", "SubscribeItem");
        PrintRegistration("update files", "SetUpdateFileSubscription");
        g_printed = VEBSTAND_LogSize();

        DriveMemoryTechnology(plugin);
        for (uint32_t id : {0x3078000u, 0x307F000u, 0x3081000u}) {
            ITarvInterface* tech = nullptr;
            const TarvResult r =
                Slot<TarvResult, uint32_t, IPluginManager*, IManagerBase*, ITarvInterface**>(
                    plugin, 0, id, VEBSTAND_PluginManager(), VEBSTAND_Manager(), &tech);
            std::printf("CreateObject 0x%X -> 0x%X (not built)\n", id, static_cast<uint32_t>(r));
            if (tech != nullptr) Slot<int32_t>(tech, 1);
        }
        PrintCalls();
        Slot<void>(plugin, 1);
        std::printf("IPlugin::Release\n");
        PrintCalls();

        const std::string unbalanced = VEBSTAND_Unbalanced();
        if (!unbalanced.empty()) {
            std::printf("UNBALANCED engine objects:\n%s", unbalanced.c_str());
            balanced = false;
        }
        if (*VEBSTAND_Faults() != 0) {
            std::printf("engine faults:\n%s", VEBSTAND_Faults());
            balanced = false;
        }
        if (ZUTALLOC_Test_LiveBlocks() != loadedBlocks || VEBPAL_Test_Balance() != 0) {
            balanced = false;
        }
    }
    const int32_t blocks = ZUTALLOC_Test_LiveBlocks() - blocksBefore;
    std::printf("zutalloc: %u allocations, %d blocks left, %u faults; VEBPAL balance %d\n",
                ZUTALLOC_Test_Allocations(), blocks, ZUTALLOC_Test_Faults(),
                VEBPAL_Test_Balance());
    balanced = balanced && blocks == 0 && ZUTALLOC_Test_Faults() == 0;
    std::printf("%s\n", balanced ? "balanced" : "NOT balanced");
    return balanced ? 0 : 1;
}
