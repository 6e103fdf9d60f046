#include "quib_events.h"

#include "allocator.h"
#include "event_prep.h"

namespace vebmdt {

namespace {

// First-activation counter of the class, behind the module's activation lock.
int32_t g_activations = 0;

constexpr uint32_t kQuibKind = 0x11000E;
constexpr uint32_t kVersionBytes = 520;

// The record goes with its platform block and its text.
void TARV_ENGINE_CDECL ReleaseQuibRecord(void* block) {
    auto* record = static_cast<TarvEventRecord*>(block);
    if (record == nullptr) return;
    FreeIfNotNull(record->Text(32));
    FreeIfNotNull(record->Text(36));
    Qfree(record);
}

struct Built {
    TarvResult result = 0;
    bool broken = false;  // no memory, or the engine refused the record
};

// The platform library's block for the event's first value, in a block from
// Qmalloc(size, 1).
TarvResult ReadPlatformBlock(TarvPalObject* object, int32_t first, void** out, bool& broken) {
    const uint32_t key = static_cast<uint32_t>(first);
    if (ZUTPAL_SetInfoItem(object, 0, &key, 4) < 0) return TARV_E_FAIL;
    TarvPalItem* item = nullptr;
    if (ZUTPAL_FindFirstItem(object, 0, &item) < 0 || item == nullptr) return TARV_E_FAIL;
    TarvResult r = TARV_E_FAIL;
    uint32_t size = 0;
    if (ZUTPAL_GetBLKValue(item, 0, nullptr, &size) == kCoordMoreData && size > 0) {
        void* block = Qmalloc(size, 1);
        if (block == nullptr) {
            broken = true;
        } else {
            uint32_t got = size;
            if (ZUTPAL_GetBLKValue(item, 0, block, &got) >= 0) {
                *out = block;
                r = 0;
            } else {
                Qfree(block);
            }
        }
    }
    // Closed on every road once it was found.
    ZUTPAL_FindCloseItem(item);
    return r;
}

Built BuildRecord(ISample* sample, NCoordInterface* coordinator, TarvAnalysisContext* context,
                  TarvPalObject* object) {
    Built out;
    auto* record = static_cast<TarvEventRecord*>(Qcalloc(1, sizeof(TarvEventRecord), 0));
    if (record == nullptr) {
        // Nothing to analyse: the analysis must not run without its record.
        return Built{TARV_E_OUTOFMEMORY, true};
    }
    void* eventContext = nullptr;
    out.result = idata_getPtrData(sample, &eventContext, SAMPLE_KEY_EVENT_CONTEXT, nullptr);
    TarvPtr<ISampleStore> store(sample->GetStore());
    if (!store) {
        ReleaseQuibRecord(record);
        return Built{TARV_E_FAIL, false};
    }
    int32_t first = 0;
    int32_t second = 0;
    int32_t subKind = 0;
    if (out.result >= 0) out.result = ReadNumber(store.Get(), SAMPLE_KEY_EVENT_VALUE3, &first);
    if (out.result >= 0) out.result = ReadNumber(store.Get(), SAMPLE_KEY_EVENT_VALUE2, &second);
    if (out.result >= 0) out.result = ReadNumber(store.Get(), SAMPLE_KEY_SUBKIND, &subKind);
    if (out.result >= 0 && subKind != 10001 && subKind != 10018) out.result = TARV_E_FAIL;
    if (out.result >= 0) {
        record->SetText(36, ReadEventText(coordinator,
                                          static_cast<TarvAnalysisContext*>(eventContext)));
        void* block = nullptr;
        out.result = ReadPlatformBlock(object, first, &block, out.broken);
        record->SetText(32, block);
    }
    if (out.result >= 0) {
        record->kind = kQuibKind;
        record->time = 0;
        record->value1 = static_cast<uint64_t>(static_cast<int64_t>(first));
        record->value2 = static_cast<uint64_t>(static_cast<int64_t>(second));
        if (SetContextPointer(coordinator, context, kContextRecord, record, &ReleaseQuibRecord, 1) <
            0) {
            out = Built{TARV_E_FAIL, true};  // not taken: freed below
        }
    }
    PassOrigin(sample, store.Get(), coordinator, context, false);
    if (out.result < 0) {
        ReleaseQuibRecord(record);
    }
    return out;
}

}  // namespace

TarvResult CQUIBEvents::ConstructClass() {
    versions_.InitializeLock();
    platformInitialized_ = VEBPAL_Initialize(pluginManager_) >= 0;
    return 0;
}

void CQUIBEvents::DestroyClass() {
    versions_.DeleteLock();
    if (platformInitialized_) {
        VEBPAL_Finalize();
    }
}

TarvResult CQUIBEvents::Activate() {
    ActivateFirst(g_activations, versions_, pluginManager_, coordinator_, activation_);
    return 0;
}

void CQUIBEvents::Deactivate() { DeactivateFirst(g_activations); }

TarvResult CQUIBEvents::Initialize(TProfile profile) {
    const TarvResult loaded = CTechnology::Initialize(profile);
    try {
        LoadVersions();
    } catch (...) {
        // results not used
    }
    return loaded;
}

void CQUIBEvents::LoadVersions() {
    for (int i = 0; i < 4; ++i) {
        if (!versions_.Empty(i)) continue;
        // Room for a NUL after the 520 bytes the manager may fill.
        char16_t buffer[kVersionBytes / 2 + 1] = {};
        uint32_t size = kVersionBytes;
        if (manager_->ReadString(profile_, kVersionItems[i], buffer, &size) < 0) continue;
        size_t units = 0;
        while (units < kVersionBytes / 2 && buffer[units] != 0) ++units;
        versions_.Set(i, buffer, units);
    }
}

TarvResult CQUIBEvents::Analyze(ISample* sample, int32_t* verdict, uint32_t) {
    if (!enabled_) {
        return SAMPLE_NOT_ANALYZED;
    }
    return AnalyzeEventSample(sample, verdict, kId, kTraceFlag,
                              [&] { return JudgeEvent(sample, verdict); });
}

TarvResult CQUIBEvents::JudgeEvent(ISample* sample, int32_t* verdict) {
    const uint32_t owner = kId;
    if (StoredVerdict(sample, owner, verdict)) {
        return 0;
    }
    TarvResult read = 0;
    TarvAnalysisContext* context = SampleContext(sample, &read);
    if (read < 0) {
        return read;
    }
    TarvPtr<CAnalysisConfig> configuration;
    const TarvResult created = CreateAnalysis(coordinator_, context, configuration);
    if (created < 0) {
        // Not judged: the engine must not take the untouched verdict as one.
        TraceEventFailure(kTraceFlag, 30, "CAnalysisConfig::Create", created);
        return created;
    }
    EventAnalysisRecord record{coordinator_, sample, 0, 0};
    idata_storeTarvData(sample, configuration.Get(), SAMPLE_KEY_ANALYSIS, &owner);
    const uint32_t mode = kModeMainPass;
    configuration->SetItem(kAnalysisMode, &mode, 4);

    TarvResult answer = read;
    {
        PlatformObject platform;
        const TarvResult initialized =
            platform.Initialize(pluginManager_, manager_, profile_, sample);
        if (initialized < 0) {
            TraceEventFailure(kTraceFlag, 31, "VEBPAL_InitializeObject", initialized);
            answer = initialized;
        } else {
            platform.Publish(coordinator_, context);
            const Built built = BuildRecord(sample, coordinator_, context, platform.Get());
            if (built.result >= 0) {
                const TarvResult analysed = configuration->Analize(
                    context, &ResultCallback<COMPONENT_QUIB_EVENTS, false>, &record);
                const TarvResult mapped = analysed < 0 ? mapZUTErrorToTarvError(analysed) : 0;
                if (mapped < 0) {
                    // A failed analysis gives no verdict.
                    TraceEventFailure(kTraceFlag, 32, "CAnalysisConfig::Analize", analysed);
                    answer = mapped;
                }
            } else if (built.broken) {
                TraceEventFailure(kTraceFlag, 33, "building the event record", built.result);
                answer = built.result;
            }
            if (context != nullptr) {
                const TransferContext t{sample, coordinator_, context, owner};
                TransferFlag(t, false);
                if (record.verdict != 0) {
                    TransferData(t);
                }
                TransferTextList(t);
            }
        }
    }
    if (context != nullptr) {
        const TransferContext t{sample, coordinator_, context, owner};
        TransferVersions(t, versions_);
        TransferBlock(t);
    }
    KeepOrRemoveAnalysis(sample, owner);
    configuration.Reset();
    *verdict = record.verdict;
    return answer;
}

}  // namespace vebmdt
