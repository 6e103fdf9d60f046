// The development host's engine step: loads the analysis-technology plug-in
// the way the analysis engine does, against the stand-in engine, and prints
// what it registered, how each technology answers and every engine call.
#include <cstdio>
#include <string>

#include <tarv/agent/components.h>
#include <tarv/agent/config_items.h>
#include <tarv/standins/engine_driver.h>
#include <tarv/standins/engine_events_control.h>
#include <tarv/standins/event_encoder.h>

#include "engine_step.h"

namespace {

using standin::Slot;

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
        plugin, 0, COMPONENT_MEMORY_TECH, VEBSTAND_PluginManager(), VEBSTAND_Manager(), &tech);
    std::printf("CreateObject 0x%X -> 0x%X\n", COMPONENT_MEMORY_TECH, static_cast<uint32_t>(r));
    PrintCalls();
    if (tech == nullptr) return;

    VEBSTAND_SetBool(kProfile, kCfgMemoryTechEnabled, true);
    VEBSTAND_SetBool(kProfile, kCfgTechnologyActivation, true);
    VEBSTAND_SetUInt32(kProfile, kCfgGlobal25, 25);
    r = Slot<TarvResult, TProfile>(tech, 5, kProfile);
    std::printf("Initialize(%d) -> 0x%X\n", kProfile, static_cast<uint32_t>(r));
    PrintCalls();
    r = Slot<TarvResult>(tech, 3);
    std::printf("Activate -> 0x%X\n", static_cast<uint32_t>(r));
    PrintCalls();

    // A memory sample whose analysis finds verdict 20.
    const uint32_t items[6] = {kAnalysisResult1, kAnalysisResult2, kAnalysisResult5,
                               kAnalysisResult3, kAnalysisResult4, kAnalysisResult6};
    const int32_t values[6] = {20, 1, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) VEBSTAND_SetResult(items[i], values[i]);
    ISample* sample = VEBSTAND_NewSample(5, true);
    const uint8_t block[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    VEBSTAND_SetContextItem(sample, kContextBlock, block, sizeof block);
    int32_t verdict = -1;
    r = Slot<TarvResult, ISample*, int32_t*, uint32_t>(tech, 7, sample, &verdict, 0u);
    std::printf("Analyze(memory sample) -> 0x%X, verdict %d\n", static_cast<uint32_t>(r), verdict);
    PrintCalls();
    sample->Release();

    r = Slot<TarvResult, TItemChangeType>(tech, 6, 1);
    std::printf("Reload(1) -> 0x%X\n", static_cast<uint32_t>(r));
    PrintCalls();
    const uint32_t told = VEBSTAND_ChangeItem(-2, kCfgGlobal25);
    std::printf("configuration change of 0x4009025: %u callback(s)\n", told);
    PrintCalls();
    Slot<void>(tech, 4);
    std::printf("Deactivate\n");
    PrintCalls();
    std::printf("Release -> %d\n", Slot<int32_t>(tech, 1));
    PrintCalls();
}

// ---- the event technologies ----------------------------------------------------------

const char* TechnologyName(uint32_t id) {
    return id == COMPONENT_EVENT_TECH        ? "CEventTech"
           : id == COMPONENT_SUBSCRIBED_EVENTS ? "CSubscribedEvents"
                                               : "CQUIBEvents";
}

ITarvInterface* NewTechnology(IPlugin* plugin, uint32_t id) {
    ITarvInterface* tech = nullptr;
    const TarvResult r =
        Slot<TarvResult, uint32_t, IPluginManager*, IManagerBase*, ITarvInterface**>(
            plugin, 0, id, VEBSTAND_PluginManager(), VEBSTAND_Manager(), &tech);
    std::printf("CreateObject 0x%X (%s) -> 0x%X\n", id, TechnologyName(id),
                static_cast<uint32_t>(r));
    return tech;
}

// Engine calls since the last print, in order, runs of one operation counted.
void PrintCallSummary() {
    std::vector<std::pair<std::string, uint32_t>> runs;
    for (const std::string& line : standin::EngineLog(g_printed)) {
        // Operations are one word, but for the two objects named in two.
        size_t end = line.find(' ');
        if (line.rfind("engine service", 0) == 0 || line.rfind("host link", 0) == 0) {
            end = line.find(' ', end + 1);
        }
        const std::string op = line.substr(0, end);
        if (runs.empty() || runs.back().first != op) {
            runs.emplace_back(op, 1);
        } else {
            ++runs.back().second;
        }
    }
    std::string text;
    for (const auto& [op, n] : runs) {
        text += (text.empty() ? "" : ", ") + op + (n > 1 ? " x" + std::to_string(n) : "");
    }
    if (!text.empty()) std::printf("    engine calls: %s\n", text.c_str());
    g_printed = VEBSTAND_LogSize();
}

void Analyse(ITarvInterface* tech, const char* what, ISample* sample) {
    int32_t verdict = -1;
    const TarvResult r = Slot<TarvResult, ISample*, int32_t*, uint32_t>(tech, 7, sample, &verdict, 0u);
    std::printf("Analyze(%s) -> 0x%X, verdict %d\n", what, static_cast<uint32_t>(r), verdict);
    PrintCallSummary();
}

void PutNumber(ISample* s, TarvDataKey key, int32_t value) { VEBSTAND_PutInt(s, key, nullptr, value); }

void PutObject(ISample* s, TarvDataKey key, const std::vector<uint8_t>& bytes) {
    ITarvInterface* o = VEBSTAND_NewEventData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VEBSTAND_PutObject(s, key, nullptr, o);
    o->Release();
}

// A type-19 sample whose record is for the technology `id`.
ISample* RecordSample(uint32_t id) {
    ISample* s = VEBSTAND_NewSample(19, true);
    const std::string fields[] = {std::to_string(id), "20", "1", "2", "3", "4", "", "5"};
    for (uint32_t f = 6; f <= 13; ++f) {
        const std::string& text = fields[f - 6];
        if (!text.empty()) VEBSTAND_SetRecordField(s, f, text.c_str(), static_cast<uint32_t>(text.size()));
    }
    return s;
}

// A type-2 sample carrying an event: its values, objects, text and encoded records.
ISample* EventSample(int32_t subKind) {
    ISample* s = VEBSTAND_NewSample(2, true);
    PutNumber(s, SAMPLE_KEY_SUBKIND, subKind);
    PutNumber(s, SAMPLE_KEY_EVENT_VALUE1, 1);
    PutNumber(s, SAMPLE_KEY_EVENT_VALUE2, 2);
    PutNumber(s, SAMPLE_KEY_EVENT_VALUE3, 3);
    PutObject(s, SAMPLE_KEY_EVENT_OBJECT1, {'o', 'b', 'j'});
    static const char text[] = "C:\\Windows\\notepad.exe";
    const void* pointer = text;
    VEBSTAND_SetItem(VEBSTAND_EventContext(s), kContextEventText, &pointer, sizeof pointer);
    using standin::EventRecordBuilder;
    const std::vector<std::vector<uint8_t>> records = {
        EventRecordBuilder(0x10003, 0, 100).Text(0xF0000003, u"C:\\temp\\a.txt").bytes,
        EventRecordBuilder(0x10012, 0, 200)
            .Text(0xF0000000, u"svc.exe")
            .U32(0xF0000029, 443)
            .Data(0xF000002A, {192, 168, 0, 1})
            .bytes,
        EventRecordBuilder(0x10011, 0).bytes,  // a kind the decoder does not take
    };
    standin::PutEncodedEvents(s, records);
    return s;
}

// Prints the record the engine finds at kContextRecord during each main pass.
void TARV_ENGINE_CDECL ShowRecord(TarvAnalysisContext* context, uint32_t mode, void*) {
    void* pointer = nullptr;
    uint32_t size = sizeof pointer;
    if (mode != 512 || !VEBSTAND_GetItem(context, kContextRecord, &pointer, &size) || pointer == nullptr) {
        return;
    }
    const auto* r = static_cast<const TarvEventRecord*>(pointer);
    std::printf("  engine analyses record kind 0x%X value1 %llu\n", r->kind,
                static_cast<unsigned long long>(r->value1));
}

void DriveEventTechnologies(IPlugin* plugin) {
    VEBSTAND_SetObserver(&ShowRecord, nullptr);
    const uint8_t block[4] = {0xB1, 0xB2, 0xB3, 0xB4};
    VEBPAL_Test_SetBlock(block, sizeof block);
    struct Drive {
        uint32_t id;
        int32_t subKind;  // of the type-2 sample
        bool record;      // also a type-19 sample
    };
    for (const Drive& d : {Drive{COMPONENT_EVENT_TECH, 11001, true},
                           Drive{COMPONENT_SUBSCRIBED_EVENTS, 11001, false},
                           Drive{COMPONENT_QUIB_EVENTS, 10001, true}}) {
        ITarvInterface* tech = NewTechnology(plugin, d.id);
        PrintCallSummary();
        if (tech == nullptr) continue;
        for (uint32_t item : {kCfgEventSetting1, kCfgEventSetting2}) VEBSTAND_SetUInt32(kProfile, item, 1);
        for (uint32_t item : {kCfgEventVersion1, kCfgEventVersion2, kCfgEventVersion3, kCfgEventVersion4}) {
            VEBSTAND_SetString(kProfile, item, u"0.0.0.0");
        }
        for (uint32_t item : {kCfgSubscribedEventsEnabled, kCfgQuibEventsEnabled}) VEBSTAND_SetBool(kProfile, item, true);
        const TarvResult init = Slot<TarvResult, TProfile>(tech, 5, kProfile);
        const TarvResult act = Slot<TarvResult>(tech, 3);
        std::printf("Initialize -> 0x%X, Activate -> 0x%X\n", static_cast<uint32_t>(init),
                    static_cast<uint32_t>(act));
        PrintCallSummary();

        // The engine judges the second decoded record a verdict of 20.
        VEBSTAND_ClearResults();
        VEBSTAND_SetResult(kAnalysisResult1, d.id == COMPONENT_SUBSCRIBED_EVENTS ? 0 : 20);
        ISample* sample = EventSample(d.subKind);
        if (d.id == COMPONENT_SUBSCRIBED_EVENTS) {
            static uint32_t runs = 0;
            runs = 0;
            VEBSTAND_SetObserver(
                [](TarvAnalysisContext* c, uint32_t mode, void* user) {
                    ShowRecord(c, mode, user);
                    if (mode == 512 && ++runs == 2) VEBSTAND_SetLiveResult(kAnalysisResult1, 20);
                },
                nullptr);
        }
        Analyse(tech, "event sample, type 2", sample);
        VEBSTAND_SetObserver(&ShowRecord, nullptr);
        sample->Release();
        if (d.record) {
            ISample* record = RecordSample(d.id);
            Analyse(tech, "event record, type 19", record);
            record->Release();
        }
        ISample* memory = VEBSTAND_NewSample(5, true);
        Analyse(tech, "memory sample, type 5", memory);
        memory->Release();
        Slot<void>(tech, 4);
        std::printf("Deactivate; Release -> %d\n", Slot<int32_t>(tech, 1));
        PrintCallSummary();
    }
    VEBSTAND_SetObserver(nullptr, nullptr);
    VEBPAL_Test_SetBlock(nullptr, 0);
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
        DriveEventTechnologies(plugin);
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
        if (ZUTALLOC_Test_LiveBlocks() != loadedBlocks || VEBPAL_Test_Balance() != 0 ||
            VEBPAL_Test_LiveObjects() != 0 || VEBPAL_Test_OpenItems() != 0) {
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
