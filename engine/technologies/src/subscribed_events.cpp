#include "subscribed_events.h"

#include <vector>

#include "event_prep.h"
#include "event_record.h"
#include "event_sources.h"

namespace vebmdt {

namespace {

// The decoded records of one analysis, freed with their texts.
struct DecodedRecords {
    ~DecodedRecords() {
        for (TarvEventRecord* r : records) FreeDecodedRecord(r);
    }
    std::vector<TarvEventRecord*> records;
};

}  // namespace

TarvResult CSubscribedEvents::ConstructClass() {
    // Only a successful initialisation joins the registry, and is finalized.
    if (VEBPAL_Initialize(pluginManager_) < 0) {
        return 0;
    }
    platformInitialized_ = true;
    const TarvResult joined = EventSourceRegistry::Join(pluginManager_);
    if (joined < 0) {
        VEBPAL_Finalize();
        platformInitialized_ = false;
        return joined;
    }
    joined_ = true;
    return 0;
}

void CSubscribedEvents::DestroyClass() {
    if (platformInitialized_) {
        VEBPAL_Finalize();
    }
    // A member that never joined leaves nothing: the registry counts only members.
    if (joined_) {
        EventSourceRegistry::Leave();
    }
}

TarvResult CSubscribedEvents::Analyze(ISample* sample, int32_t* verdict, uint32_t) {
    return NoThrow([&] {
        if (sample == nullptr || verdict == nullptr) {
            return TARV_E_INVALIDARG;
        }
        if (!enabled_ || sample->GetType() != kEventSampleType) {
            return SAMPLE_NOT_ANALYZED;
        }
        return JudgeEvents(sample, verdict);
    });
}

TarvResult CSubscribedEvents::JudgeEvents(ISample* sample, int32_t* verdict) {
    const uint32_t owner = kId;
    TarvPtr<ISampleStore> store(sample->GetStore());
    if (!store) {
        return TARV_E_FAIL;
    }
    {
        // Only whether the sample carries events.
        TarvSampleValue events{};
        if (store->GetValue(&SAMPLE_KEY_ENCODED_EVENTS, &events) < 0) {
            return TARV_E_FAIL;
        }
        if (events.object != nullptr) events.object->Release();
    }
    if (StoredVerdict(sample, owner, verdict)) {
        return 0;
    }
    TarvResult read = 0;
    TarvAnalysisContext* context = SampleContext(sample, &read);
    if (read < 0) {
        return read;
    }
    PlatformObject platform;
    TarvPtr<CAnalysisConfig> configuration;
    const TarvResult created = CreateAnalysis(coordinator_, context, configuration);
    if (created < 0) {
        // Not judged: the engine must not take the untouched verdict as one.
        TraceEventFailure(kTraceFlag, 40, "CAnalysisConfig::Create", created);
        return created;
    }
    const TarvResult initialized = platform.Initialize(pluginManager_, manager_, profile_, sample);
    if (initialized < 0) {
        TraceEventFailure(kTraceFlag, 41, "VEBPAL_InitializeObject", initialized);
        return initialized;
    }
    EventAnalysisRecord record{coordinator_, sample, 0, 0};
    idata_storeTarvData(sample, configuration.Get(), SAMPLE_KEY_ANALYSIS, &owner);
    PassSharedTail(store.Get(), coordinator_, context, false);
    PassOrigin(sample, store.Get(), coordinator_, context, true);
    platform.Publish(coordinator_, context);

    TarvResult answer = read;
    DecodedRecords decoded;
    const TarvResult decodedAll = DecodeAllEvents(sample, decoded.records);
    if (decodedAll < 0) {
        // No record to run, nothing judged: the engine must not read the
        // untouched verdict as a clean sample.
        TraceEventFailure(kTraceFlag, 43, "decoding the sample's events", decodedAll);
        answer = decodedAll == TARV_E_OUTOFMEMORY ? TARV_E_OUTOFMEMORY : SAMPLE_NOT_ANALYZED;
    } else {
        uint32_t failed = 0;
        uint32_t judged = 0;
        TarvResult lastFailure = 0;
        for (TarvEventRecord* event : decoded.records) {
            // The record stays the plug-in's: no release function.
            SetContextPointer(coordinator_, context, kContextRecord, event, nullptr, 0);
            const uint32_t mode = kModeMainPass;
            configuration->SetItem(kAnalysisMode, &mode, 4);
            const TarvResult analysed = configuration->Analize(
                context, &ResultCallback<COMPONENT_SUBSCRIBED_EVENTS, true>, &record);
            if (analysed < 0 && mapZUTErrorToTarvError(analysed) < 0) {
                ++failed;
                lastFailure = mapZUTErrorToTarvError(analysed);
            } else {
                ++judged;
            }
            const TransferContext t{sample, coordinator_, context, owner};
            TransferBlock(t);
            TransferFlag(t, true);
            TransferText(t);
            TransferData(t);
            TransferObjects(t);
            TransferValue(t);
            TransferTextList(t);
            if (record.verdict != 0) break;
        }
        // The records are freed below: the context must not keep pointing at one.
        SetContextPointer(coordinator_, context, kContextRecord, nullptr, nullptr, 0);
        *verdict = record.verdict;
        if (judged == 0 && failed != 0) {
            // No run gave a verdict: the failure, not a clean sample.
            TraceEventFailure(kTraceFlag, 42, "CAnalysisConfig::Analize", lastFailure);
            answer = lastFailure;
        }
    }
    KeepOrRemoveAnalysis(sample, owner);
    configuration.Reset();
    return answer;
}

}  // namespace vebmdt
