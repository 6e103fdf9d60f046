#include "event_prep.h"

#include <cstring>
#include <new>
#include <string>

#include <tarv/framework/list.h>
#include <tarv/platform/time.h>

#include "allocator.h"
#include "event_record.h"
#include "ids.h"

namespace vebmdt {

namespace {

constexpr uint32_t kUtf8 = 65001;
// An event object claiming more than this is not copied: its block and the
// two bytes of room after it must stay within what a size can say.
constexpr uint32_t kMostObjectBytes = 0x7FFFFFF0;

void TARV_ENGINE_CDECL FreeBlock(void* block) { Qfree(block); }

// The record of sub-kinds 11005 and 11006 goes with its text.
void TARV_ENGINE_CDECL ReleaseSpecialRecord(void* block) {
    auto* record = static_cast<TarvEventRecord*>(block);
    if (record == nullptr) return;
    FreeIfNotNull(record->Text(32));
    Qfree(record);
}

TarvResult ReadObject(ISampleStore* store, const TarvDataKey& key, TarvPtr<IEventData>& out) {
    TarvSampleValue value{};
    const TarvResult r = store->GetValue(&key, &value);
    if (r < 0) return r;
    TarvPtr<ITarvInterface> held(value.object);
    if (value.kind != kSampleValueObject) return TARV_E_WRONGTYPE;
    out = TarvQuery<IEventData>(held.Get());
    return out ? r : TARV_E_WRONGTYPE;
}

int32_t ReadOwned(ISample* sample, const TarvDataKey& key, uint32_t owner) {
    int32_t value = 0;
    if (idata_getIntData(sample, &value, key, &owner) < 0) return 0;
    return value;
}

// What one step of a preparation did.
enum class Step { Done, Skipped, Failed };

struct Preparer {
    ISample* sample;
    ISampleStore* store;
    NCoordInterface* coordinator;
    TarvAnalysisContext* context;
    TarvAnalysisContext* eventContext;
    uint32_t owner;
    TarvResult result = 0;
    bool broken = false;

    // A failing context write ends the preparation.
    bool Write(TarvResult written) {
        if (written >= 0) return true;
        result = TARV_E_FAIL;
        broken = true;
        return false;
    }
    // A read that fails ends a required step with its code, skips an optional one.
    Step Missing(TarvResult read, bool required) {
        if (!required) return Step::Skipped;
        result = read;
        return Step::Failed;
    }

    Step Value(const TarvDataKey& key, uint32_t item, bool required) {
        int32_t value = 0;
        const TarvResult r = ReadNumber(store, key, &value);
        if (r < 0) return Missing(r, required);
        return Write(SetContextInt(coordinator, context, item, value)) ? Step::Done : Step::Failed;
    }

    Step Text(uint32_t item) {
        char16_t* copy = ReadEventText(coordinator, eventContext);
        if (copy == nullptr) return Step::Skipped;
        if (SetContextPointer(coordinator, context, item, copy, &FreeBlock, 1) < 0) {
            Qfree(copy);  // not taken
            return Write(TARV_E_FAIL) ? Step::Done : Step::Failed;
        }
        return Step::Done;
    }

    // The object's bytes in a zeroed block of n + 2 bytes.
    Step Object(const TarvDataKey& key, uint32_t item, bool required) {
        TarvPtr<IEventData> object;
        TarvResult r = ReadObject(store, key, object);
        if (r < 0) return Missing(r, required);
        const uint32_t size = object->GetSize();
        if (size == 0) return Step::Done;
        if (size > kMostObjectBytes) {
            TraceEventFailure(kTraceEvents, 20, "an event object of that size", TARV_E_BADDATA);
            return Missing(TARV_E_BADDATA, required);
        }
        void* block = Qcalloc(1, static_cast<size_t>(size) + 2, 0);
        if (block == nullptr) {
            if (required) broken = true;
            return Missing(TARV_E_OUTOFMEMORY, required);
        }
        uint32_t got = size;
        r = object->GetData(block, &got);
        if (r < 0) {
            Qfree(block);
            return Missing(r, required);
        }
        if (SetContextPointer(coordinator, context, item, block, &FreeBlock, 1) < 0) {
            Qfree(block);  // not taken
            Write(TARV_E_FAIL);
            return Step::Failed;
        }
        return Step::Done;
    }

    Step SubKind(uint32_t item) {
        int32_t subKind = 0;
        const TarvResult r = ReadNumber(store, SAMPLE_KEY_SUBKIND, &subKind);
        if (r < 0) return Missing(r, true);
        if (subKind == -1) return Missing(TARV_E_FAIL, true);
        return Write(SetContextInt(coordinator, context, item, subKind)) ? Step::Done : Step::Failed;
    }

    Step Mark() {
        const int32_t mark = ReadOwned(sample, SAMPLE_KEY_MARK, owner);
        return Write(SetContextInt(coordinator, context, 0x40101A1, mark)) ? Step::Done
                                                                           : Step::Failed;
    }

    // Sub-kind 11001.
    TarvResult PrepareA() {
        const bool go = Value(SAMPLE_KEY_EVENT_VALUE1, 0x401019E, true) != Step::Failed &&
                        Value(SAMPLE_KEY_EVENT_VALUE2, 0x40101C5, false) != Step::Failed &&
                        Value(SAMPLE_KEY_EVENT_VALUE3, 0x40101C4, true) != Step::Failed &&
                        Text(0x40101C6) != Step::Failed &&
                        Object(SAMPLE_KEY_EVENT_OBJECT1, 0x401019F, true) != Step::Failed &&
                        Mark() != Step::Failed && SubKind(0x40101A0) != Step::Failed &&
                        Object(SAMPLE_KEY_EVENT_OBJECT2, 0x40101A5, false) != Step::Failed &&
                        Value(SAMPLE_KEY_EVENT_VALUE4, 0x30201DF, false) != Step::Failed &&
                        Write(SetContextInt(coordinator, context, 0x40101C3, 1)) &&
                        Value(SAMPLE_KEY_EVENT_VALUE5, 0x1010007, false) != Step::Failed &&
                        Value(SAMPLE_KEY_EVENT_VALUE6, 0x1010017, false) != Step::Failed;
        if (go) {
            PassSharedTail(store, coordinator, context, true);
        }
        return result;
    }

    // Sub-kinds 11005 and 11006: a decoded record of the engine's kind, which
    // the coordinator takes over.
    TarvResult PrepareB(int32_t subKind) {
        auto* record = static_cast<TarvEventRecord*>(Qcalloc(1, sizeof(TarvEventRecord), 0));
        if (record == nullptr) {
            broken = true;
            return TARV_E_FAIL;
        }
        plat::FileTime now{};
        plat::GetSystemTimeAsFileTime(&now);
        record->time = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        record->kind = subKind == static_cast<int32_t>(kSubKindSpecial1) ? 0x10013 : 0x110013;

        int32_t value = 0;
        result = ReadNumber(store, SAMPLE_KEY_EVENT_VALUE3, &value);
        if (result >= 0) {
            record->value1 = static_cast<uint64_t>(static_cast<int64_t>(value));
            int32_t second = 0;
            if (ReadNumber(store, SAMPLE_KEY_EVENT_VALUE2, &second) >= 0) {
                record->value2 = static_cast<uint64_t>(static_cast<int64_t>(second));
            }
            record->SetText(32, ReadEventText(coordinator, eventContext));
            if (Mark() != Step::Failed) {
                int32_t readSubKind = static_cast<int32_t>(kSubKindPlain);
                const TarvResult r = ReadNumber(store, SAMPLE_KEY_SUBKIND, &readSubKind);
                if (r < 0) {
                    result = r;
                } else if (readSubKind == -1) {
                    result = TARV_E_FAIL;
                } else if (Write(SetContextInt(coordinator, context, 0x40101A0, readSubKind))) {
                    PassSharedTail(store, coordinator, context, true);
                    // Not taken when the write fails: freed below.
                    Write(SetContextPointer(coordinator, context, kContextRecord, record,
                                            &ReleaseSpecialRecord, 0));
                }
            }
        }
        if (result < 0) {
            ReleaseSpecialRecord(record);
        }
        return result;
    }
};

}  // namespace

TarvResult ReadNumber(ISampleStore* store, const TarvDataKey& key, int32_t* out) {
    TarvSampleValue value{};
    const TarvResult r = store->GetValue(&key, &value);
    if (r < 0) return r;
    if (value.kind != kSampleValueNumber) {
        if (value.object != nullptr) value.object->Release();
        return TARV_E_WRONGTYPE;
    }
    *out = value.number;
    return r;
}

char16_t* ReadEventText(NCoordInterface* coordinator, TarvAnalysisContext* eventContext) {
    void* pointer = nullptr;
    if (!GetContextPointer(coordinator, eventContext, kContextEventText, &pointer) || pointer == nullptr) {
        return nullptr;
    }
    const auto* text = static_cast<const char*>(pointer);
    const int32_t units = VEZMultibyteToWideChar(kUtf8, text, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    try {
        std::u16string wide(static_cast<size_t>(units), u'\0');
        if (VEZMultibyteToWideChar(kUtf8, text, -1, wide.data(), units) != units) return nullptr;
        wide.back() = 0;
        return Qwcsdup(wide.c_str());
    } catch (...) {
        return nullptr;
    }
}

void PassOrigin(ISample* sample, ISampleStore* store, NCoordInterface* coordinator,
                TarvAnalysisContext* context, bool withValue11) {
    int32_t origin = 0;
    if (ReadNumber(store, SAMPLE_KEY_ORIGIN, &origin) >= 0) {
        int32_t result = 0;
        const uint32_t owner = static_cast<uint32_t>(origin);
        if (idata_getIntData(sample, &result, SAMPLE_KEY_RESULT2, &owner) >= 0) {
            SetContextInt(coordinator, context, 0x1010008, result);
        }
    }
    int32_t value = 0;
    if (withValue11 && ReadNumber(store, SAMPLE_KEY_EVENT_VALUE11, &value) >= 0) {
        SetContextInt(coordinator, context, 0x4010207, value);
    }
}

void PassSharedTail(ISampleStore* store, NCoordInterface* coordinator,
                    TarvAnalysisContext* context, bool whole) {
    static constexpr TarvDataKey kKeys[4] = {SAMPLE_KEY_EVENT_VALUE7, SAMPLE_KEY_EVENT_VALUE8,
                                             SAMPLE_KEY_EVENT_VALUE9, SAMPLE_KEY_EVENT_VALUE10};
    for (uint32_t i = 0; i < (whole ? 4u : 1u); ++i) {
        int32_t value = 0;
        if (ReadNumber(store, kKeys[i], &value) >= 0) {
            SetContextInt(coordinator, context, 0x30201C9 + i, value);
        }
    }
}

Preparation PrepareMainPass(ISample* sample, NCoordInterface* coordinator, uint32_t owner) {
    Preparation out;
    void* context = nullptr;
    void* eventContext = nullptr;
    if (idata_getPtrData(sample, &context, SAMPLE_KEY_CONTEXT, nullptr) != 0 ||
        idata_getPtrData(sample, &eventContext, SAMPLE_KEY_EVENT_CONTEXT, nullptr) != 0) {
        out.result = TARV_E_FAIL;
        return out;
    }
    TarvPtr<ISampleStore> store(sample->GetStore());
    if (!store) {
        out.result = TARV_E_FAIL;
        return out;
    }
    Preparer p{sample,
               store.Get(),
               coordinator,
               static_cast<TarvAnalysisContext*>(context),
               static_cast<TarvAnalysisContext*>(eventContext),
               owner};
    int32_t subKind = 0;
    out.result = ReadNumber(store.Get(), SAMPLE_KEY_SUBKIND, &subKind);
    if (out.result >= 0) {
        if (subKind == static_cast<int32_t>(kSubKindPlain)) {
            p.PrepareA();  // its result is not the preparation's
        } else if (subKind == static_cast<int32_t>(kSubKindSpecial1) ||
                   subKind == static_cast<int32_t>(kSubKindSpecial2)) {
            out.special = true;
            out.result = p.PrepareB(subKind);
            out.broken = p.broken;
        } else {
            out.result = TARV_E_FAIL;
        }
    }
    PassOrigin(sample, store.Get(), coordinator, p.context, true);
    return out;
}

TarvResult HandEventBlob(ISample* sample, NCoordInterface* coordinator,
                         TarvAnalysisContext* context) {
    TarvPtr<ISampleStore> store(sample->GetStore());
    if (!store) return TARV_E_FAIL;
    TarvPtr<IEventData> object;
    TarvResult r = ReadObject(store.Get(), SAMPLE_KEY_EVENT_OBJECT3, object);
    if (r < 0) return r;
    const uint32_t size = object->GetSize();
    if (size == 0) return r;
    void* block = Qmalloc(size, 0);
    if (block == nullptr) return TARV_E_OUTOFMEMORY;
    uint32_t got = size;
    r = object->GetData(block, &got);
    if (r != 0) {
        Qfree(block);
        return r;
    }
    if (SetContextPointer(coordinator, context, 0x30101AF, block, &FreeBlock, 1) < 0) {
        Qfree(block);  // not taken
        return TARV_E_FAIL;
    }
    return 0;
}

// ---- the result transfer --------------------------------------------------------------

void TransferVersions(const TransferContext& t, VersionStrings& versions) {
    static constexpr uint32_t kItems[4] = {0x30F019D, 0x1010018, 0x1010019, 0x101001A};
    constexpr uint32_t kBytes = 520;
    for (int i = 0; i < 4; ++i) {
        char16_t buffer[kBytes / 2] = {};
        uint32_t size = kBytes;
        if (t.coordinator->GetValue(t.context, kItems[i], buffer, &size) < 0) continue;
        // The text up to its NUL, never past what was returned.
        const size_t room = (size < kBytes ? size : kBytes) / 2;
        size_t units = 0;
        while (units < room && buffer[units] != 0) ++units;
        if (versions.Update(i, buffer, units)) {
            versions.WriteBack(kVersionItems[i], std::u16string(buffer, units));
        }
    }
}

void TransferFlag(const TransferContext& t, bool unreadIsSet) {
    int32_t flag = 0;
    const bool read = GetContextInt(t.coordinator, t.context, 0x40101A7, &flag);
    if ((read && flag == 1) || (!read && unreadIsSet)) {
        idata_storeIntData(t.sample, 1, SAMPLE_KEY_FLAG, &t.owner);
    }
}

void TransferText(const TransferContext& t) {
    int32_t flag = 0;
    void* pointer = nullptr;
    if (!GetContextInt(t.coordinator, t.context, 0x40101A9, &flag) || flag != 1 ||
        !GetContextPointer(t.coordinator, t.context, 0x40101AB, &pointer) || pointer == nullptr) {
        return;
    }
    const auto* text = static_cast<const char16_t*>(pointer);
    uint32_t units = 0;
    while (text[units] != 0) ++units;
    idata_storeBufferData(t.sample, text, (units + 1) * 2, SAMPLE_KEY_TEXT, &t.owner);
}

void TransferTextList(const TransferContext& t) {
    void* pointer = nullptr;
    if (!GetContextPointer(t.coordinator, t.context, 0x301001B, &pointer) || pointer == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    if (bytes[0] == 0) return;
    // The list ends at the first two zero bytes in a row (at k - 1 and k, k >= 2).
    uint32_t k = 2;
    while (!(bytes[k - 1] == 0 && bytes[k] == 0)) ++k;
    idata_storeBufferData(t.sample, bytes, k + 1, SAMPLE_KEY_TEXT_LIST, &t.owner);
}

void TransferData(const TransferContext& t) {
    int32_t size = 0;
    void* pointer = nullptr;
    if (!GetContextInt(t.coordinator, t.context, 0x40101BF, &size) || size <= 0 ||
        !GetContextPointer(t.coordinator, t.context, 0x40101BE, &pointer) || pointer == nullptr) {
        return;
    }
    idata_storeBufferData(t.sample, pointer, static_cast<uint32_t>(size), SAMPLE_KEY_DATA,
                          &t.owner);
}

void TransferObjects(const TransferContext& t) {
    void* pointer = nullptr;
    if (!GetContextPointer(t.coordinator, t.context, 0x40101BD, &pointer) || pointer == nullptr) {
        return;
    }
    TarvPtr<ISampleStore> store(t.sample->GetStore());
    if (!store) return;
    auto* made = new (std::nothrow) Tarv::List<ITarvInterface*>();
    if (made == nullptr) return;
    TarvPtr<IList<ITarvInterface*>> list(made);
    for (const auto* s = static_cast<const char16_t*>(pointer); *s != 0;) {
        uint32_t units = 0;
        while (s[units] != 0) ++units;
        ITarvInterface* object = nullptr;
        store->CreateObject(s, (units + 1) * 2, &object);
        list->PushBack(&object);  // a null object is pushed as null
        if (object != nullptr) object->Release();
        s += units + 1;
    }
    idata_storeTarvData(t.sample, list.Get(), SAMPLE_KEY_OBJECTS, &t.owner);
}

void TransferValue(const TransferContext& t) {
    int32_t value = 0;
    if (!GetContextInt(t.coordinator, t.context, 0x30201E8, &value)) value = 0;
    idata_storeIntData(t.sample, value, SAMPLE_KEY_VALUE, nullptr);
}

void TransferResults(ISample* sample, NCoordInterface* coordinator, uint32_t owner,
                     VersionStrings& versions) {
    TarvAnalysisContext* context = SampleContext(sample);
    if (context != nullptr) {
        const TransferContext t{sample, coordinator, context, owner};
        TransferVersions(t, versions);
        TransferFlag(t, false);
        TransferText(t);
        TransferTextList(t);
        TransferData(t);
        TransferObjects(t);
        TransferValue(t);
        TransferBlock(t);
    }
    KeepOrRemoveAnalysis(sample, owner);
}

}  // namespace vebmdt
