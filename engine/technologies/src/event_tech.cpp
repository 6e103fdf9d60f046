#include "event_tech.h"

#include <cstring>

#include "allocator.h"
#include "event_prep.h"
#include "event_sources.h"

namespace vebmdt {

namespace {

// First-activation counter of the class, behind the module's activation lock.
int32_t g_activations = 0;

constexpr uint32_t kCoordSetting1 = 0x1020033;
constexpr uint32_t kCoordSetting2 = 0x1020032;
constexpr uint32_t kContextPrePass = 0x40101A2;
constexpr uint32_t kContextSpecial = 0x30300C7;

struct Input {
    TarvDataKey key;
    uint32_t item;
};
constexpr Input kInputs[3] = {{SAMPLE_KEY_INPUT1, 0x401001E},
                              {SAMPLE_KEY_INPUT2, 0x4010205},
                              {SAMPLE_KEY_INPUT3, 0x4010206}};

// A value of the store that can be read (an object read is released at once).
bool Readable(ISampleStore* store, const TarvDataKey& key) {
    TarvSampleValue value{};
    if (store->GetValue(&key, &value) < 0) return false;
    if (value.object != nullptr) value.object->Release();
    return true;
}

bool IsSpecial(int32_t subKind) {
    return subKind == static_cast<int32_t>(kSubKindSpecial1) ||
           subKind == static_cast<int32_t>(kSubKindSpecial2);
}

uint32_t Units(const char16_t* text) {
    uint32_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

TarvResult CEventTech::ConstructClass() {
    const TarvResult joined = EventSourceRegistry::Join(pluginManager_);
    if (joined < 0) {
        return joined;
    }
    joined_ = true;
    versions_.InitializeLock();
    // Only a successful initialisation is finalized.
    platformInitialized_ = VEBPAL_Initialize(pluginManager_) >= 0;
    return 0;
}

void CEventTech::DestroyClass() {
    versions_.DeleteLock();
    if (platformInitialized_) {
        VEBPAL_Finalize();
    }
    if (joined_) {
        EventSourceRegistry::Leave();
    }
}

TarvResult CEventTech::Activate() {
    ActivateFirst(g_activations, versions_, pluginManager_, coordinator_, activation_);
    return 0;
}

void CEventTech::Deactivate() { DeactivateFirst(g_activations); }

TarvResult CEventTech::SetItem(uint32_t, uint32_t itemId, uint32_t value, uint32_t) {
    if (itemId != kCfgEventSetting1 && itemId != kCfgEventSetting2) {
        return TARV_E_UNKNOWNITEM;
    }
    if (coordinator_ == nullptr) {
        return TARV_E_FAIL;
    }
    if (itemId == kCfgEventSetting1) {
        return mapZUTErrorToTarvError(coordinator_->SetValue(kCoordSetting1, &value, 4));
    }
    const uint64_t wide = value;
    return mapZUTErrorToTarvError(coordinator_->SetValue(kCoordSetting2, &wide, 8));
}

TarvResult CEventTech::LoadItems(TItemChangeType changeType, TItemStatus status) {
    for (uint32_t item : {kCfgEventSetting1, kCfgEventSetting2}) {
        if (!CUManagerBase_IsReloadNeeded(manager_, profile_, item, changeType, status)) continue;
        uint32_t value = 0;
        int32_t r = CUManagerBase_GetDWORDConfigValue(manager_, profile_, item, 0, &value);
        if (r != 0) return r;
        r = SetItem(0, item, value, 4);
        if (r != 0) return r;
    }
    for (int i = 0; i < 4; ++i) {
        if (!CUManagerBase_IsReloadNeeded(manager_, profile_, kVersionItems[i], changeType,
                                          status)) {
            continue;
        }
        struct Text {
            char16_t* p = nullptr;
            ~Text() { FreeIfNotNull(p); }
        } text;
        const int32_t r =
            CUManagerBase_GetSTRINGConfigValue(manager_, profile_, kVersionItems[i], 0, &text.p);
        if (r != 0) return r;
        if (text.p != nullptr) versions_.Set(i, text.p, Units(text.p));
    }
    return 0;
}

TarvResult CEventTech::Analyze(ISample* sample, int32_t* verdict, uint32_t) {
    return AnalyzeEventSample(sample, verdict, kId, kTraceFlag,
                              [&] { return JudgeEvent(sample, verdict); });
}

TarvResult CEventTech::JudgeEvent(ISample* sample, int32_t* verdict) {
    if (StoredVerdict(sample, kId, verdict)) {
        return 0;
    }
    void* found = nullptr;
    if (idata_getPtrData(sample, &found, SAMPLE_KEY_CONTEXT, nullptr) != 0) {
        return TARV_E_FAIL;
    }
    auto* context = static_cast<TarvAnalysisContext*>(found);
    EventAnalysisRecord record{coordinator_, sample, 0, 0};

    // The event must be there: its sub-kind and, but for 11005 and 11006,
    // its first value and object.
    {
        TarvPtr<ISampleStore> store(sample->GetStore());
        if (!store) {
            return TARV_E_FAIL;
        }
        int32_t subKind = 0;
        if (ReadNumber(store.Get(), SAMPLE_KEY_SUBKIND, &subKind) < 0) {
            return TARV_E_FAIL;
        }
        if (!IsSpecial(subKind) && (!Readable(store.Get(), SAMPLE_KEY_EVENT_VALUE1) ||
                                    !Readable(store.Get(), SAMPLE_KEY_EVENT_OBJECT1))) {
            return TARV_E_FAIL;
        }
    }

    for (const Input& input : kInputs) {
        int32_t value = 0;
        if (idata_getIntData(sample, &value, input.key, nullptr) >= 0) {
            SetContextInt(coordinator_, context, input.item, value);  // result not used
        }
    }

    bool special = false;
    const TarvResult result = RunPasses(sample, context, record, special);
    *verdict = record.verdict;
    const TarvResult mapped = mapZUTErrorToTarvError(result);
    return special ? SpecialVerdict(sample, context, mapped) : mapped;
}

TarvResult CEventTech::RunPasses(ISample* sample, TarvAnalysisContext* context,
                                 EventAnalysisRecord& record, bool& special) {
    const uint32_t owner = kId;
    int32_t mode = 0;
    const bool modeRead = idata_getIntData(sample, &mode, SAMPLE_KEY_INPUT_MODE, nullptr) >= 0;
    int32_t unused = 0;
    const uint32_t sixthOwner = 0x3018000;
    idata_getIntData(sample, &unused, SAMPLE_KEY_RESULT6, &sixthOwner);  // read, not used
    bool prePass = !modeRead || mode != 30;
    if (!prePass) {
        int32_t second = 0;
        const uint32_t secondOwner = 0x3019000;
        prePass = idata_getIntData(sample, &second, SAMPLE_KEY_RESULT2, &secondOwner) >= 0 &&
                  second == 34;
    }

    if (prePass) {
        TarvPtr<CAnalysisConfig> configuration;
        const TarvResult created = CreateAnalysis(coordinator_, context, configuration);
        if (created < 0 && created != kAnalysisTolerated) {
            TraceEventFailure(kTraceFlag, 10, "CAnalysisConfig::Create (pre-pass)", created);
            return created;
        }
        if (created >= 0) {
            idata_storeTarvData(sample, configuration.Get(), SAMPLE_KEY_ANALYSIS, &owner);
            HandEventBlob(sample, coordinator_, context);  // result not used
            const uint32_t prePassMode = kModePrePass;
            configuration->SetItem(kAnalysisMode, &prePassMode, 4);
            const TarvResult analysed =
                configuration->Analize(context, &PrePassCallback, &record);
            configuration.Reset();
            if (TarvPtr<ISampleStore> store{sample->GetStore()}) {
                store->RemoveValue(owner, &SAMPLE_KEY_ANALYSIS);
            }
            if (analysed < 0 && analysed != kAnalysisTolerated) {
                TraceEventFailure(kTraceFlag, 11, "CAnalysisConfig::Analize (pre-pass)", analysed);
                return analysed;
            }
        }
    }

    TarvPtr<CAnalysisConfig> configuration;
    const TarvResult created = CreateAnalysis(coordinator_, context, configuration);
    if (created < 0) {
        TraceEventFailure(kTraceFlag, 12, "CAnalysisConfig::Create", created);
        return created;
    }
    const TarvResult flagged = SetContextInt(coordinator_, context, kContextPrePass,
                                             static_cast<int32_t>(record.flag));
    if (flagged < 0) {
        // The main pass would run without its flag: not a judgement.
        TraceEventFailure(kTraceFlag, 13, "setting the pre-pass flag", flagged);
        return flagged;
    }
    const Preparation prepared = PrepareMainPass(sample, coordinator_, owner);
    special = prepared.special;
    if (prepared.result < 0) {
        if (prepared.broken) {
            // Memory or the engine failed the preparation: no verdict can be had.
            TraceEventFailure(kTraceFlag, 14, "preparing the main pass", prepared.result);
            return prepared.result;
        }
        // A sample the main pass does not take.
        return created;
    }
    PlatformObject platform;
    const TarvResult initialized = platform.Initialize(pluginManager_, manager_, profile_, sample);
    if (initialized < 0) {
        TraceEventFailure(kTraceFlag, 15, "VEBPAL_InitializeObject", initialized);
        return initialized;
    }
    idata_storeTarvData(sample, configuration.Get(), SAMPLE_KEY_ANALYSIS, &owner);
    platform.Publish(coordinator_, context);
    const uint32_t mainMode = kModeMainPass;
    configuration->SetItem(kAnalysisMode, &mainMode, 4);
    const TarvResult analysed =
        configuration->Analize(context, &ResultCallback<COMPONENT_EVENT_TECH, true>, &record);
    if (analysed < 0) {
        TraceEventFailure(kTraceFlag, 16, "CAnalysisConfig::Analize", analysed);
    }
    TransferResults(sample, coordinator_, owner, versions_);
    return analysed;
}

TarvResult CEventTech::SpecialVerdict(ISample* sample, TarvAnalysisContext* context,
                                      TarvResult mapped) {
    const uint32_t owner = kId;
    int32_t first = 0;
    if (idata_getIntData(sample, &first, SAMPLE_KEY_RESULT1, &owner) != 0 || first != 0) {
        return mapped;
    }
    void* pointer = nullptr;
    if (!GetContextPointer(coordinator_, context, kContextSpecial, &pointer) || pointer == nullptr) {
        return mapped;
    }
    int32_t at32 = 0;
    std::memcpy(&at32, static_cast<const uint8_t*>(pointer) + 32, 4);
    return at32 == 0 ? SAMPLE_NOT_ANALYZED : mapped;
}

}  // namespace vebmdt
