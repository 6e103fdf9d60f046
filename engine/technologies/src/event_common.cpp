#include "event_common.h"

#include <climits>
#include <cstring>

#include <tarv/framework/configurable.h>
#include <tarv/framework/values.h>

#include "event_sources.h"
#include "host_link.h"
#include "ids.h"
#include "module.h"

namespace vebmdt {

namespace {

constexpr plat::Guid kTraceFile{
    0x5A0C3E71, 0x8B24, 0x4F19, {0x9D, 0x63, 0x27, 0xE1, 0x4A, 0xB8, 0x0C, 0xF5}};

constexpr uint32_t kFieldBytes = 20;
constexpr uint32_t kFieldTechnology = 6;
// Fields 7 to 11 in the order they are read, then 13.
constexpr uint32_t kFieldVerdict = 7;
constexpr uint32_t kFieldOptional = 13;

class TARV_SCOPED_CAPABILITY Locked {
public:
    explicit Locked(plat::CriticalSection* cs) TARV_ACQUIRE(*cs) : cs_(cs) { plat::EnterCriticalSection(cs_); }
    ~Locked() TARV_RELEASE() TARV_NO_THREAD_SAFETY_ANALYSIS { plat::LeaveCriticalSection(cs_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    plat::CriticalSection* cs_;
};

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

}  // namespace

void TraceEventFailure(uint32_t flag, uint16_t number, const char* what, TarvResult code) {
    TraceLine line;
    line.Text(flag == kTraceEvents ? "CEventTech: "
              : flag == kTraceQuib ? "CQUIBEvents: "
                                   : "CSubscribedEvents: ")
        .Text(what)
        .Text(" failed with ")
        .Hex(static_cast<uint32_t>(code));
    TraceError(flag, kTraceFile, number, line);
}

// ---- results -------------------------------------------------------------------

bool StoredVerdict(ISample* sample, uint32_t owner, int32_t* verdict) {
    int32_t first = 0;
    for (int i = 0; i < 6; ++i) {
        int32_t value = 0;
        if (idata_getIntData(sample, &value, kResultKeys[i].key, &owner) < 0) {
            return false;
        }
        if (i == 0) first = value;
    }
    *verdict = first;
    return true;
}

int32_t MainPassCallback(void* user, uint32_t owner, bool forward) {
    auto* record = static_cast<EventAnalysisRecord*>(user);
    if (record == nullptr) {
        return kNoRecord;
    }
    try {
        TarvPtr<CAnalysisConfig> configuration = FindAnalysis(record->sample, owner);
        if (!configuration) {
            return kNoConfiguration;
        }
        if (forward) {
            EventSourceRegistry::ForwardRequests(record->coordinator, record->sample);
        }
        int32_t values[6];
        if (!ReadResults(configuration.Get(), values)) {
            return 0;
        }
        // values[0] is kAnalysisResult1, values[4] kAnalysisResult5.
        if (values[0] == 100 && (values[4] == 9 || values[4] == 10)) {
            values[0] = 20;
        }
        record->verdict = values[0];
        StoreResults(record->sample, owner, values);
    } catch (...) {
        // Nothing leaves the engine's callback.
    }
    return 0;
}

int32_t PrePassCallback(void*, void* user) {
    auto* record = static_cast<EventAnalysisRecord*>(user);
    if (record == nullptr) {
        return kNoRecord;
    }
    TarvPtr<CAnalysisConfig> configuration = FindAnalysis(record->sample, COMPONENT_EVENT_TECH);
    if (!configuration) {
        return kNoConfiguration;
    }
    TarvPtr<CAnalysisConfig> results = AttachResults(configuration.Get());
    if (!results) {
        return 0;
    }
    int32_t verdict = 0;
    int32_t sixth = 0;
    uint32_t verdictSize = 4;
    uint32_t sixthSize = 4;
    if (results->GetItem(kAnalysisResult1, &verdict, &verdictSize) >= 0 &&
        results->GetItem(kAnalysisResult6, &sixth, &sixthSize) >= 0 && verdict == 20 && sixth == 42) {
        record->flag = 1;
    }
    return 0;
}

// ---- type-19 samples --------------------------------------------------------------

int32_t ParseDecimal(const char* text, uint32_t length) {
    uint32_t i = 0;
    while (i < length && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT_MAX) + 1) {
            value = static_cast<int64_t>(INT_MAX) + 1;  // saturated below
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(value);
}

TarvResult JudgeEventRecord(ISample* sample, uint32_t owner, int32_t* verdict, uint32_t flag) {
    TarvPtr<IEventRecord> record = TarvQuery<IEventRecord>(sample);
    if (!record) {
        TraceEventFailure(flag, 1, "the sample's event record", TARV_E_BADDATA);
        return TARV_E_BADDATA;
    }
    uint32_t handle = 0;
    if (record->Open(&handle) < 0) {
        TraceEventFailure(flag, 2, "IEventRecord::Open", TARV_E_BADDATA);
        return TARV_E_BADDATA;
    }
    // One field as the C library's conversion reads it. The buffer has room
    // for a terminator after the 20 bytes the record may fill.
    const auto read = [&](uint32_t field, int32_t* value) {
        char buffer[kFieldBytes + 1] = {};
        uint32_t size = kFieldBytes;
        const TarvResult r = record->GetField(handle, field, 1, buffer, &size);
        if (r >= 0) {
            *value = ParseDecimal(buffer, size < kFieldBytes ? size : kFieldBytes);
        }
        return r;
    };

    TarvResult answer;
    int32_t technology = 0;
    TarvResult combined = read(kFieldTechnology, &technology);
    if (combined < 0) {
        answer = TARV_E_BADDATA;
    } else if (static_cast<uint32_t>(technology) != owner) {
        answer = SAMPLE_NOT_ANALYZED;  // a record for another technology
    } else {
        // Fields 7 to 11, each only while every read so far has succeeded.
        int32_t fields[5] = {};
        for (uint32_t i = 0; i < 5 && combined >= 0; ++i) {
            combined = read(kFieldVerdict + i, &fields[i]);
        }
        if (combined < 0) {
            answer = TARV_E_BADDATA;
        } else {
            int32_t last = 0;
            read(kFieldOptional, &last);  // a failure leaves it 0
            // Fields 7, 9, 10, 8, 11 and 13 under the keys of results 1 to 6.
            const int32_t values[6] = {fields[0], fields[2], fields[3], fields[1], fields[4], last};
            *verdict = fields[0];
            for (int i = 0; i < 6; ++i) {
                idata_storeIntData(sample, values[i], kResultKeys[i].key, &owner);
            }
            answer = combined;
        }
    }
    if (answer == TARV_E_BADDATA) {
        TraceEventFailure(flag, 3, "reading the event record's fields", combined);
    }
    record->Close(handle);
    return answer;
}

// ---- version strings and the configuration writer -----------------------------------

void VersionStrings::Set(int index, const char16_t* text, size_t units) {
    std::u16string copy(text, units);
    Locked locked(&lock_);
    strings_[index].swap(copy);
}

std::u16string VersionStrings::Get(int index) {
    Locked locked(&lock_);
    return strings_[index];
}

bool VersionStrings::Empty(int index) {
    Locked locked(&lock_);
    return strings_[index].empty();
}

bool VersionStrings::Update(int index, const char16_t* text, size_t units) {
    Locked locked(&lock_);
    std::u16string& stored = strings_[index];
    bool same = stored.size() == units;
    for (size_t i = 0; same && i < units; ++i) {
        same = FoldAscii(stored[i]) == FoldAscii(text[i]);
    }
    if (!same) {
        stored.assign(text, units);
    }
    return !same;
}

void VersionStrings::SetWriter(IConfigTransport* adopt) {
    IConfigTransport* old;
    {
        Locked locked(&lock_);
        old = writer_;
        writer_ = adopt;
    }
    if (old != nullptr) old->Release();
}

bool VersionStrings::HasWriter() {
    Locked locked(&lock_);
    return writer_ != nullptr;
}

void VersionStrings::ReleaseWriter() {
    IConfigTransport* old = writer_;
    writer_ = nullptr;
    if (old != nullptr) old->Release();
}

void VersionStrings::WriteBack(uint32_t item, const std::u16string& text) {
    // A reference of our own: another thread's activation may replace the writer.
    TarvPtr<IConfigTransport> writer;
    {
        Locked locked(&lock_);
        if (writer_ == nullptr) return;
        writer_->AddRef();
        writer = writer_;
    }
    TarvPtr<ITarvSerializable> value(TarvNew<CSimpleSerializable<std::u16string>>(text));
    if (!value) return;
    Tarv::ListInPlace<IConfigResult*, 1> results;
    if (writer->Write(0, kAnyProfile, item, value.Get(), &results) >= 0) {
        TarvReleaseConfigResults(results);
    }
}

void ActivateFirst(int32_t& counter, VersionStrings& versions, IPluginManager* pluginManager,
                   NCoordInterface* coordinator, bool activation) {
    Locked locked(ActivationLock());
    if (++counter == 1) {
        TarvPtr<IConfigTransport> writer = OpenHostInterface<IConfigTransport>(pluginManager);
        if (writer) {
            versions.SetWriter(writer.Detach());
        }
    }
    if (coordinator != nullptr) {
        const uint32_t value = activation ? 1 : 0;
        coordinator->SetValue(kCoordActivation, &value, 4);
    }
}

void DeactivateFirst(int32_t& counter) {
    Locked locked(ActivationLock());
    --counter;
}

// ---- context items ---------------------------------------------------------------------

TarvResult SetContextInt(NCoordInterface* coordinator, TarvAnalysisContext* context,
                         uint32_t item, int32_t value) {
    return coordinator->SetContextValue(context, item, &value, 4, nullptr, 1);
}

TarvResult SetContextPointer(NCoordInterface* coordinator, TarvAnalysisContext* context,
                             uint32_t item, const void* pointer, TarvReleaseFn release,
                             uint32_t flags) {
    return coordinator->SetContextValue(context, item, &pointer, kPointerSize, release, flags);
}

bool GetContextInt(NCoordInterface* coordinator, TarvAnalysisContext* context, uint32_t item,
                   int32_t* out) {
    int32_t value = 0;
    uint32_t size = 4;
    if (coordinator->GetValue(context, item, &value, &size) < 0) return false;
    *out = value;
    return true;
}

bool GetContextPointer(NCoordInterface* coordinator, TarvAnalysisContext* context, uint32_t item,
                       void** out) {
    void* value = nullptr;
    uint32_t size = kPointerSize;
    if (coordinator->GetValue(context, item, &value, &size) < 0 || size != kPointerSize) {
        return false;
    }
    *out = value;
    return true;
}

TarvAnalysisContext* SampleContext(ISample* sample, TarvResult* read) {
    void* found = nullptr;
    const TarvResult r = idata_getPtrData(sample, &found, SAMPLE_KEY_CONTEXT, nullptr);
    if (read != nullptr) *read = r;
    return r < 0 ? nullptr : static_cast<TarvAnalysisContext*>(found);
}

// ---- the platform object -------------------------------------------------------------------

PlatformObject::~PlatformObject() {
    if (object_ == nullptr) return;
    if (coordinator_ != nullptr) {
        SetContextPointer(coordinator_, context_, kContextHandle, nullptr, nullptr, 1);
    }
    VEBPAL_FreeObject(object_);
}

TarvResult PlatformObject::Initialize(IPluginManager* pluginManager, IManagerBase* manager,
                                      TProfile profile, ISample* sample) {
    const TarvResult r = VEBPAL_InitializeObject(&object_, pluginManager, manager, profile, sample);
    if (r < 0) object_ = nullptr;
    return r < 0 ? r : object_ != nullptr ? r : TARV_E_NOOBJECT;
}

void PlatformObject::Publish(NCoordInterface* coordinator, TarvAnalysisContext* context) {
    SetContextPointer(coordinator, context, kContextHandle, object_, nullptr, 1);
    coordinator_ = coordinator;
    context_ = context;
}

}  // namespace vebmdt
