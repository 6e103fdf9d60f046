// Decodes random bytes as encoded event records: each record alone, from a
// block of exactly its size, and a sample's whole list of them, with event
// objects that may claim more bytes than they hold or fail their reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <tarv/framework/list.h>

#include "event_record.h"

namespace {

// ---- a sample as small as the decoder needs ---------------------------------------

template <class I>
struct Counted : I {
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override {
        const int32_t left = --refs;
        if (left == 0) delete this;
        return left;
    }
    virtual ~Counted() = default;
    int32_t refs = 1;
};

struct Event final : Counted<IEventData> {
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        return TarvQueryAnswer(this, iid == IEventData::kIid, static_cast<IEventData*>(this), out,
                               this);
    }
    uint32_t GetSize() override { return claimed; }
    TarvResult GetData(void* buffer, uint32_t* size) override {
        if (fails) return TARV_E_FAIL;
        const uint32_t n = *size < bytes.size() ? *size : static_cast<uint32_t>(bytes.size());
        if (n != 0) std::memcpy(buffer, bytes.data(), n);
        *size = n;
        return 0;
    }
    std::vector<uint8_t> bytes;
    uint32_t claimed = 0;
    bool fails = false;
};

struct EventList final : Tarv::ListBase<ITarvInterface*, 1> {
    void* DeletingDestructor(uint32_t) override {
        delete this;
        return this;
    }
};

struct Store final : Counted<ISampleStore> {
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    TarvResult GetValue(const TarvDataKey* key, TarvSampleValue* out) override {
        if (!(*key == SAMPLE_KEY_ENCODED_EVENTS)) return TARV_E_NOTAVAILABLE;
        list->AddRef();
        *out = TarvSampleValue{kSampleValueObject, 0, list};
        return 0;
    }
    TarvResult GetOwnedInt(uint32_t, const TarvDataKey*, int32_t*) override { return TARV_E_FAIL; }
    TarvResult RemoveValue(uint32_t, const TarvDataKey*) override { return TARV_E_FAIL; }
    TarvResult CreateObject(const char16_t*, uint32_t, ITarvInterface**) override {
        return TARV_E_FAIL;
    }
    ITarvInterface* list = nullptr;
};

struct Sample final : Counted<ISample> {
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    int32_t GetType() override { return 2; }
    ISampleStore* GetStore() override {
        store->AddRef();
        return store;
    }
    Store* store = nullptr;
};

void DecodeAlone(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(exact.get(), data, size);
    auto* record = static_cast<TarvEventRecord*>(Qcalloc(1, sizeof(TarvEventRecord), 0));
    if (record == nullptr) return;
    vebmdt::DecodeEventRecord(exact.get(), static_cast<uint32_t>(size), record);
    vebmdt::FreeDecodedRecord(record);
}

}  // namespace

// Input: a count byte, then per element a flags byte and a 16-bit length,
// then that many bytes (cut at the end of the input).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeAlone(data, size);
    if (size == 0) return 0;

    auto* list = new EventList;
    const uint32_t count = data[0] % 8 + 1;
    size_t p = 1;
    for (uint32_t i = 0; i < count && p + 3 <= size; ++i) {
        const uint8_t flags = data[p];
        size_t length = data[p + 1] | (size_t(data[p + 2]) << 8);
        p += 3;
        if (length > size - p) length = size - p;
        if (flags & 1) {
            ITarvInterface* none = nullptr;  // a null element
            list->PushBack(&none);
        }
        auto* event = new Event;
        event->bytes.assign(data + p, data + p + length);
        event->claimed = static_cast<uint32_t>(length) + ((flags & 2) ? flags : 0);
        event->fails = (flags & 4) != 0;
        ITarvInterface* element = event;
        list->PushBack(&element);
        event->Release();
        DecodeAlone(data + p, length);
        p += length;
    }
    auto* store = new Store;
    store->list = list;
    auto* sample = new Sample;
    sample->store = store;

    std::vector<TarvEventRecord*> out;
    vebmdt::DecodeAllEvents(sample, out);
    for (TarvEventRecord* r : out) vebmdt::FreeDecodedRecord(r);

    sample->Release();
    store->Release();
    list->Release();
    return 0;
}
