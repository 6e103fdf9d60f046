// The stand-in engine's event side: list-valued context items, event byte
// objects and lists of them, type-19 records, and the road to the service
// host with its configuration transport and event-source channel.
#include "events.h"

#include <cstring>
#include <memory>

#include <tarv/framework/archive.h>
#include <tarv/framework/list.h>

#include "context.h"

TarvAnalysisContext::~TarvAnalysisContext() {
    for (auto& [id, item] : items) {
        if (item.release != nullptr) item.release(item.block);
    }
    if (!cursors.empty()) vebstand::Fault("a context list cursor was never closed");
}

namespace vebstand {

namespace {

struct EventSide {
    VebstandObserver observer = nullptr;
    void* observerUser = nullptr;
    bool offerHost = true;
    uint32_t resultCount = 0;
    std::map<std::pair<TProfile, uint32_t>, std::u16string> strings;
    // Fields of type-19 records by sample: a missing text makes the read fail.
    std::map<const void*, std::shared_ptr<std::map<uint32_t, std::optional<std::string>>>> records;
};

EventSide& E() {
    static auto* side = new EventSide;
    return *side;
}

std::string ValueText(ITarvSerializable* value) {
    if (value == nullptr) return "null";
    CTarvArchive archive;
    value->Serialize(&archive);
    return "type=\"" + Narrow(value->GetTypeName()) + "\" bytes=" +
           HexBytes(archive.Data(), archive.GetLength());
}

// Fills the caller's result list as the host does: counted results.
class Result final : public IConfigResult, public Tracked {
public:
    Result() : Tracked("IConfigResult") {}
    VEBSTAND_COUNTED(IConfigResult)
};

void FillResults(ConfigResultList* results) {
    uint32_t count;
    {
        std::lock_guard<std::mutex> guard(C().lock);
        count = E().resultCount;
    }
    for (uint32_t i = 0; i < count && results != nullptr; ++i) {
        IConfigResult* r = new Result;
        results->PushBack(&r);
    }
}

// ---- event byte objects and lists -----------------------------------------------------

class EventData final : public IEventData, public Tracked {
public:
    EventData(const void* b, uint32_t size)
        : Tracked("IEventData"),
          bytes(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + (b ? size : 0)),
          claimed(b ? size : 0) {}
    VEBSTAND_COUNTED(IEventData)

    uint32_t GetSize() override {
        Enter("IEventData::GetSize");
        return claimed;
    }
    TarvResult GetData(void* buffer, uint32_t* size) override {
        if (auto code = Enter("IEventData::GetData", size ? "size=" + std::to_string(*size) : "null")) {
            return *code;
        }
        if (size == nullptr || (buffer == nullptr && *size != 0)) return TARV_E_INVALIDARG;
        if (answer < 0) return answer;
        const uint32_t n = *size < bytes.size() ? *size : static_cast<uint32_t>(bytes.size());
        if (n != 0) std::memcpy(buffer, bytes.data(), n);
        *size = n;
        return answer;
    }

    std::vector<uint8_t> bytes;
    uint32_t claimed;
    int32_t answer = 0;
};

class ObjectList final : public Tarv::ListBase<ITarvInterface*, 1>, public Tracked {
public:
    ObjectList() : Tracked("IList<ITarvInterface*>") {}
    int32_t AddRef() override { return Up(); }
    int32_t Release() override { return Down(); }
    void* DeletingDestructor(uint32_t) override {
        Fault("the list's deleting destructor called directly");
        return this;
    }
};

// ---- type-19 records --------------------------------------------------------------

class Record final : public IEventRecord, public Tracked {
public:
    explicit Record(std::shared_ptr<std::map<uint32_t, std::optional<std::string>>> f)
        : Tracked("IEventRecord"), fields(std::move(f)) {}
    ~Record() override {
        if (open) Fault("an event record was released while open");
    }
    VEBSTAND_COUNTED(IEventRecord)

    TarvResult Open(uint32_t* handle) override {
        if (auto code = Enter("IEventRecord::Open")) return *code;
        if (handle == nullptr) return TARV_E_INVALIDARG;
        if (open) Fault("an event record opened twice");
        open = true;
        *handle = kHandle;
        return 0;
    }
    TarvResult GetField(uint32_t handle, uint32_t field, uint32_t format, char* buffer,
                        uint32_t* size) override {
        if (auto code = Enter("IEventRecord::GetField",
                              std::to_string(field) + " size=" + (size ? std::to_string(*size) : "null"))) {
            return *code;
        }
        if (!open || handle != kHandle || format != 1) Fault("IEventRecord::GetField arguments");
        if (buffer == nullptr || size == nullptr) return TARV_E_INVALIDARG;
        auto it = fields->find(field);
        if (it == fields->end() || !it->second) return TARV_E_NOTAVAILABLE;
        const std::string& text = *it->second;
        const uint32_t n = *size < text.size() ? *size : static_cast<uint32_t>(text.size());
        std::memcpy(buffer, text.data(), n);
        *size = n;
        return 0;
    }
    void Close(uint32_t handle) override {
        Enter("IEventRecord::Close");
        if (!open || handle != kHandle) Fault("IEventRecord::Close without Open");
        open = false;
    }

    static constexpr uint32_t kHandle = 0x19;
    std::shared_ptr<std::map<uint32_t, std::optional<std::string>>> fields;
    bool open = false;
};

// ---- the road to the service host ------------------------------------------------------

class Transport final : public IConfigTransport, public Tracked {
public:
    Transport() : Tracked("IConfigTransport") {}
    VEBSTAND_COUNTED(IConfigTransport)

    TarvResult BeginTransaction(int32_t, uint32_t*) override { return TARV_E_NOTAVAILABLE; }
    TarvResult CommitTransaction(uint32_t) override { return TARV_E_NOTAVAILABLE; }
    TarvResult Write(uint32_t handle, int32_t profile, uint32_t itemId, ITarvSerializable* value,
                     ConfigResultList* results) override {
        if (auto code = Enter("IConfigTransport::Write", std::to_string(handle) + " " +
                                                             std::to_string(profile) + " " +
                                                             Hex(itemId) + " " + ValueText(value))) {
            return *code;
        }
        FillResults(results);
        return 0;
    }
    TarvResult Query(int32_t, uint32_t, TarvCreator, ConfigResultList*) override {
        return TARV_E_NOTAVAILABLE;
    }
};

class Channel final : public IEventSourceChannel, public Tracked {
public:
    Channel() : Tracked("IEventSourceChannel") {}
    VEBSTAND_COUNTED(IEventSourceChannel)

    TarvResult Send(uint32_t handle, int32_t profile, uint32_t itemId, ITarvSerializable* value,
                    ConfigResultList* results) override {
        if (auto code = Enter("IEventSourceChannel::Send", std::to_string(handle) + " " +
                                                               std::to_string(profile) + " " +
                                                               Hex(itemId) + " " + ValueText(value))) {
            // With 0x80000000 the host keeps what it found; with any other
            // answer the results are the caller's.
            if (*code != TARV_E_FAIL) FillResults(results);
            return *code;
        }
        FillResults(results);
        return 0;
    }
    TarvResult Control(uint32_t handle, int32_t profile, uint32_t itemId, uint32_t value,
                       uint32_t flag) override {
        if (auto code = Enter("IEventSourceChannel::Control",
                              std::to_string(handle) + " " + std::to_string(profile) + " " +
                                  Hex(itemId) + " " + std::to_string(value) + " " +
                                  std::to_string(flag))) {
            return *code;
        }
        return 0;
    }
};

// QueryInterface that logs the interface asked for and can be made to fail.
TarvResult Answer(const char* who, const char* what, ITarvInterface* made, void** out) {
    if (auto code = Enter(std::string(who) + "::QueryInterface", what)) {
        if (made) made->Release();
        return *code;
    }
    if (out == nullptr) {
        if (made) made->Release();
        return TARV_E_INVALIDARG;
    }
    *out = made;
    return made ? 0 : TARV_E_NOINTERFACE;
}

class ConfigService final : public IConfigService, public Tracked {
public:
    ConfigService() : Tracked("IConfigService") {}
    int32_t AddRef() override { return Up(); }
    int32_t Release() override { return Down(); }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (iid == IConfigTransport::kIid) {
            return Answer("IConfigService", "IConfigTransport",
                                         static_cast<IConfigTransport*>(new Transport), out);
        }
        if (iid == IEventSourceChannel::kIid) {
            return Answer("IConfigService", "IEventSourceChannel",
                                         static_cast<IEventSourceChannel*>(new Channel), out);
        }
        if (iid == IConfigService::kIid) {
            Up();
            return Answer("IConfigService", "IConfigService",
                                         static_cast<IConfigService*>(this), out);
        }
        return Answer("IConfigService", "other", nullptr, out);
    }
    IConfigRegistry* GetRegistry() override { return nullptr; }
    IConfigTransport* GetTransport() override { return nullptr; }
    ITarvInterface* GetAuxiliary() override { return nullptr; }
    ITarvInterface* OpenContainer(uint32_t, uint32_t, ITarvFactory*) override { return nullptr; }
};

class HostLink final : public ITarvInterface, public Tracked {
public:
    HostLink() : Tracked("host link") {}
    int32_t AddRef() override { return Up(); }
    int32_t Release() override { return Down(); }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        return Answer("host link", iid == IConfigService::kIid ? "IConfigService" : "other",
                                iid == IConfigService::kIid
                                    ? static_cast<IConfigService*>(new ConfigService)
                                    : nullptr,
                                out);
    }
};

class EngineService final : public ITarvInterface, public Tracked {
public:
    EngineService() : Tracked("engine service") {}
    int32_t AddRef() override { return Up(); }
    int32_t Release() override { return Down(); }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        const bool link = iid == kIidEngineHostLink;
        return Answer("engine service", link ? "host link" : "other",
                                     link ? new HostLink : nullptr, out);
    }
};

}  // namespace

ITarvInterface* NewEngineService() {
    {
        std::lock_guard<std::mutex> guard(C().lock);
        if (!E().offerHost) return nullptr;
    }
    return new EngineService;
}

ITarvInterface* NewEventData(const void* bytes, uint32_t size) {
    return static_cast<IEventData*>(new EventData(bytes, size));
}

ITarvInterface* RecordOf(const void* sample) {
    std::shared_ptr<std::map<uint32_t, std::optional<std::string>>> fields;
    {
        std::lock_guard<std::mutex> guard(C().lock);
        auto it = E().records.find(sample);
        if (it == E().records.end()) return nullptr;
        fields = it->second;
    }
    return static_cast<IEventRecord*>(new Record(std::move(fields)));
}

void ForgetSample(const void* sample) {
    std::lock_guard<std::mutex> guard(C().lock);
    E().records.erase(sample);
}

void NotifyAnalysis(TarvAnalysisContext* context, uint32_t mode) {
    VebstandObserver observer;
    void* user;
    {
        std::lock_guard<std::mutex> guard(C().lock);
        observer = E().observer;
        user = E().observerUser;
    }
    if (observer != nullptr) observer(context, mode, user);
}

bool FindString(TProfile profile, uint32_t item, std::u16string& out) {
    std::lock_guard<std::mutex> guard(C().lock);
    auto it = E().strings.find({profile, item});
    if (it == E().strings.end()) return false;
    out = it->second;
    return true;
}

void ResetEvents() {
    EventSide& e = E();
    e.observer = nullptr;
    e.observerUser = nullptr;
    e.offerHost = true;
    e.resultCount = 0;
    e.strings.clear();
}

// ---- the coordinator's walk of list-valued items ------------------------------------------

TarvResult ContextFindFirst(TarvAnalysisContext* context, uint32_t item, uint32_t* cursor) {
    if (auto code = Enter("FindFirst", Hex(item))) return *code;
    if (context == nullptr || cursor == nullptr) return TARV_E_INVALIDARG;
    auto it = context->lists.find(item);
    if (it == context->lists.end() || it->second.empty()) return TARV_E_NOTAVAILABLE;
    const uint32_t c = context->nextCursor++;
    context->cursors[c] = {item, 0};
    *cursor = c;
    return 0;
}

TarvResult ContextGetCurrent(TarvAnalysisContext* context, uint32_t cursor,
                             TarvContextEntryHeader* header, void** data, uint32_t* size) {
    if (auto code = Enter("GetCurrent", std::to_string(cursor) + " size=" +
                                            (size ? std::to_string(*size) : "null"))) {
        return *code;
    }
    if (context == nullptr || data == nullptr || size == nullptr) return TARV_E_INVALIDARG;
    auto c = context->cursors.find(cursor);
    if (c == context->cursors.end()) {
        Fault("GetCurrent with a cursor that is not open");
        return TARV_E_INVALIDARG;
    }
    if (*size < sizeof(void*)) return TARV_E_BUFFERTOOSMALL;
    std::vector<std::vector<uint8_t>>& entries = context->lists[c->second.first];
    if (c->second.second >= entries.size()) return TARV_E_NOTAVAILABLE;
    std::vector<uint8_t>& entry = entries[c->second.second];
    *data = entry.data();
    *size = sizeof(void*);
    if (header != nullptr) {
        *header = TarvContextEntryHeader{c->second.first, static_cast<uint32_t>(entry.size())};
    }
    return 0;
}

TarvResult ContextFindNext(TarvAnalysisContext* context, uint32_t cursor) {
    if (auto code = Enter("FindNext", std::to_string(cursor))) return *code;
    if (context == nullptr) return TARV_E_INVALIDARG;
    auto c = context->cursors.find(cursor);
    if (c == context->cursors.end()) {
        Fault("FindNext with a cursor that is not open");
        return TARV_E_INVALIDARG;
    }
    if (++c->second.second >= context->lists[c->second.first].size()) return TARV_E_NOTAVAILABLE;
    return 0;
}

void ContextFindClose(TarvAnalysisContext* context, uint32_t cursor) {
    Enter("FindClose", std::to_string(cursor));
    if (context == nullptr || context->cursors.erase(cursor) == 0) {
        Fault("FindClose with a cursor that is not open");
    }
}

}  // namespace vebstand

using namespace vebstand;

extern "C" {

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetItem(TarvAnalysisContext* context, uint32_t item,
                                                   const void* data, uint32_t size) {
    if (context == nullptr) return;
    TarvAnalysisContext::Item& slot = context->items[item];
    if (slot.release != nullptr) slot.release(slot.block);
    slot.block = nullptr;
    slot.release = nullptr;
    slot.bytes.assign(static_cast<const uint8_t*>(data),
                      static_cast<const uint8_t*>(data) + (data ? size : 0));
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_RemoveItem(TarvAnalysisContext* context,
                                                      uint32_t item) {
    if (context == nullptr) return;
    auto it = context->items.find(item);
    if (it == context->items.end()) return;
    if (it->second.release != nullptr) it->second.release(it->second.block);
    context->items.erase(it);
}

VEBPLG_API bool TARV_ENGINE_CDECL VEBSTAND_GetItem(TarvAnalysisContext* context, uint32_t item,
                                                   void* buffer, uint32_t* size) {
    if (context == nullptr || size == nullptr) return false;
    auto it = context->items.find(item);
    if (it == context->items.end()) return false;
    const std::vector<uint8_t>& bytes = it->second.bytes;
    const uint32_t held = static_cast<uint32_t>(bytes.size());
    if (buffer != nullptr && held != 0) std::memcpy(buffer, bytes.data(), held < *size ? held : *size);
    *size = held;
    return true;
}

VEBPLG_API void* TARV_ENGINE_CDECL VEBSTAND_ItemBlock(TarvAnalysisContext* context, uint32_t item) {
    if (context == nullptr) return nullptr;
    auto it = context->items.find(item);
    return it == context->items.end() || it->second.release == nullptr ? nullptr : it->second.block;
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_AddListEntry(TarvAnalysisContext* context,
                                                        uint32_t item, const void* entry,
                                                        uint32_t size) {
    if (context == nullptr || entry == nullptr) return;
    const auto* p = static_cast<const uint8_t*>(entry);
    context->lists[item].emplace_back(p, p + size);
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetObserver(VebstandObserver observer, void* user) {
    std::lock_guard<std::mutex> guard(C().lock);
    E().observer = observer;
    E().observerUser = user;
}

VEBPLG_API ITarvInterface* TARV_ENGINE_CDECL VEBSTAND_NewEventData(const void* bytes,
                                                                   uint32_t size) {
    return NewEventData(bytes, size);
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_ShapeEventData(ITarvInterface* data, uint32_t claimed,
                                                          int32_t answer) {
    auto* d = static_cast<EventData*>(static_cast<IEventData*>(data));
    if (d == nullptr) return;
    d->claimed = claimed;
    d->answer = answer;
}

VEBPLG_API bool TARV_ENGINE_CDECL VEBSTAND_EventDataBytes(ITarvInterface* data, void* buffer,
                                                          uint32_t* size) {
    auto* d = static_cast<EventData*>(static_cast<IEventData*>(data));
    if (d == nullptr || size == nullptr) return false;
    const uint32_t held = static_cast<uint32_t>(d->bytes.size());
    if (buffer != nullptr && held != 0) std::memcpy(buffer, d->bytes.data(), held < *size ? held : *size);
    *size = held;
    return true;
}

VEBPLG_API ITarvInterface* TARV_ENGINE_CDECL VEBSTAND_NewObjectList() { return new ObjectList; }

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_ListAppend(ITarvInterface* list,
                                                      ITarvInterface* element) {
    if (list != nullptr) static_cast<IList<ITarvInterface*>*>(list)->PushBack(&element);
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetRecordField(ISample* sample, uint32_t field,
                                                          const char* text, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(C().lock);
    auto& fields = E().records[sample];
    if (!fields) fields = std::make_shared<std::map<uint32_t, std::optional<std::string>>>();
    if (text == nullptr) {
        (*fields)[field] = std::nullopt;
    } else {
        (*fields)[field] = std::string(text, bytes);
    }
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_OfferHost(bool offer) {
    std::lock_guard<std::mutex> guard(C().lock);
    E().offerHost = offer;
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetResultCount(uint32_t count) {
    std::lock_guard<std::mutex> guard(C().lock);
    E().resultCount = count;
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetString(TProfile profile, uint32_t item,
                                                     const char16_t* text) {
    std::lock_guard<std::mutex> guard(C().lock);
    E().strings[{profile, item}] = text ? std::u16string(text) : std::u16string();
}

}  // extern "C"
