// What the three event technologies share: their analysis record, the
// results of an analysis and their keys on the sample, the callbacks the
// engine calls during an analysis, the record of a type-19 sample, the
// version strings with the configuration writer, the first activation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include <tarv/agent/config_items.h>
#include <tarv/agent/engine_events.h>
#include <tarv/platform/sync.h>

#include "analysis.h"
#include "trace.h"

namespace vebmdt {

inline constexpr int32_t kEventSampleType = 2;
inline constexpr int32_t kRecordSampleType = 19;
inline constexpr uint32_t kModePrePass = 8;
inline constexpr uint32_t kModeMainPass = 512;
inline constexpr uint32_t kContextHandle = 0x30201D9;
inline constexpr TarvResult kAnalysisTolerated = TarvCode(0x80000008u);
// Pointers travel in pointer-sized context items (4 bytes on the engine's machine).
inline constexpr uint32_t kPointerSize = sizeof(void*);

// Handed to the engine as the callbacks' user argument.
struct EventAnalysisRecord {
    NCoordInterface* coordinator;
    ISample* sample;
    int32_t verdict;
    uint32_t flag;
};
#if defined(__i386__)
static_assert(sizeof(EventAnalysisRecord) == 16);
static_assert(offsetof(EventAnalysisRecord, verdict) == 8);
static_assert(offsetof(EventAnalysisRecord, flag) == 12);
#endif

// ---- results -----------------------------------------------------------------

// All six results stored earlier: the verdict, and true.
bool StoredVerdict(ISample* sample, uint32_t owner, int32_t* verdict);

// The main-pass callback: the registry's requests of the context when
// `forward`, the six results with the verdict rule, stored with `owner`.
int32_t MainPassCallback(void* user, uint32_t owner, bool forward);
// The pre-pass callback of the event technology: the flag for the main pass.
int32_t TARV_ENGINE_CDECL PrePassCallback(void* ignored, void* user);

template <uint32_t Owner, bool Forward>
int32_t TARV_ENGINE_CDECL ResultCallback(void*, void* user) {
    return MainPassCallback(user, Owner, Forward);
}

// ---- type-19 samples ------------------------------------------------------------

// A decimal text as the C library reads it: leading white space, a sign,
// digits up to the first other character, saturated at the int32 bounds.
int32_t ParseDecimal(const char* text, uint32_t length);

// The record of a type-19 sample for the technology `owner`: its verdict
// and five further results stored; SAMPLE_NOT_ANALYZED for a record of
// another technology; TARV_E_BADDATA when it cannot be read.
TarvResult JudgeEventRecord(ISample* sample, uint32_t owner, int32_t* verdict, uint32_t flag);

// ---- Analyze --------------------------------------------------------------------

// Analyze of a technology that takes samples of types 2 (`judgeEvent`) and
// 19 (the record, for `owner`). Never raises.
template <class F>
TarvResult AnalyzeEventSample(ISample* sample, int32_t* verdict, uint32_t owner, uint32_t flag,
                              F&& judgeEvent) {
    return NoThrow([&] {
        if (sample == nullptr || verdict == nullptr) {
            return TARV_E_INVALIDARG;
        }
        const int32_t type = sample->GetType();
        if (type == kRecordSampleType) {
            return JudgeEventRecord(sample, owner, verdict, flag);
        }
        if (type == kEventSampleType) {
            return judgeEvent();
        }
        return SAMPLE_NOT_ANALYZED;
    });
}

// ---- version strings and the configuration writer -------------------------------

inline constexpr uint32_t kVersionItems[4] = {kCfgEventVersion1, kCfgEventVersion2, kCfgEventVersion3,
                                             kCfgEventVersion4};

// The four version strings of an event technology, behind the object's own
// lock, and the configuration writer that writes a changed one back.
class VersionStrings {
public:
    VersionStrings() = default;
    ~VersionStrings() { ReleaseWriter(); }
    VersionStrings(const VersionStrings&) = delete;
    VersionStrings& operator=(const VersionStrings&) = delete;

    void InitializeLock() { plat::InitializeCriticalSection(&lock_); }
    void DeleteLock() { plat::DeleteCriticalSection(&lock_); }

    void Set(int index, const char16_t* text, size_t units);
    std::u16string Get(int index);
    bool Empty(int index);
    // Takes the text when it differs from the stored one (ASCII letter case
    // aside); true when it did.
    bool Update(int index, const char16_t* text, size_t units);

    // Replaces the writer (an older one is released first).
    void SetWriter(IConfigTransport* adopt);
    bool HasWriter();
    // The destructor's: no other thread reaches the object then.
    void ReleaseWriter() TARV_REQUIRES(lock_);
    // Writes the text to the item through the writer, if there is one.
    void WriteBack(uint32_t item, const std::u16string& text);

private:
    plat::CriticalSection lock_;
    std::u16string strings_[4] TARV_GUARDED_BY(lock_);
    IConfigTransport* writer_ TARV_GUARDED_BY(lock_) = nullptr;
};

// The first-activation form of Activate: under the module's activation lock
// the class's counter goes up; the object that takes it to 1 obtains a
// configuration writer; then the activation flag goes to the coordinator.
void ActivateFirst(int32_t& counter, VersionStrings& versions, IPluginManager* pluginManager,
                   NCoordInterface* coordinator, bool activation);
void DeactivateFirst(int32_t& counter);

// ---- context items ----------------------------------------------------------------

TarvResult SetContextInt(NCoordInterface* coordinator, TarvAnalysisContext* context,
                         uint32_t item, int32_t value);
TarvResult SetContextPointer(NCoordInterface* coordinator, TarvAnalysisContext* context,
                             uint32_t item, const void* pointer, TarvReleaseFn release,
                             uint32_t flags);
bool GetContextInt(NCoordInterface* coordinator, TarvAnalysisContext* context, uint32_t item,
                   int32_t* out);
bool GetContextPointer(NCoordInterface* coordinator, TarvAnalysisContext* context, uint32_t item,
                       void** out);

// The sample's analysis context, or null.
TarvAnalysisContext* SampleContext(ISample* sample, TarvResult* read = nullptr);

// The platform object of one analysis, freed at scope end; its context item
// is cleared first, so that no later reader of the context finds it freed.
class PlatformObject {
public:
    PlatformObject() = default;
    ~PlatformObject();
    PlatformObject(const PlatformObject&) = delete;
    PlatformObject& operator=(const PlatformObject&) = delete;

    TarvResult Initialize(IPluginManager* pluginManager, IManagerBase* manager, TProfile profile,
                          ISample* sample);
    // Context item 0x30201D9 = the object (result not used).
    void Publish(NCoordInterface* coordinator, TarvAnalysisContext* context);
    TarvPalObject* Get() const { return object_; }

private:
    TarvPalObject* object_ = nullptr;
    NCoordInterface* coordinator_ = nullptr;
    TarvAnalysisContext* context_ = nullptr;
};

void TraceEventFailure(uint32_t flag, uint16_t number, const char* what, TarvResult code);

}  // namespace vebmdt
