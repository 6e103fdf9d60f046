// The stand-in engine's managers, coordinator, analysis configurations and
// samples.
#include <cstring>
#include <memory>

#include "context.h"
#include "core.h"
#include "events.h"

namespace vebstand {

TarvAnalysisContext* NewContext() { return new TarvAnalysisContext; }
void DestroyContext(TarvAnalysisContext* context) { delete context; }

namespace {

// ---- managers -------------------------------------------------------------------

class Manager final : public IManagerBase, public Tracked {
public:
    Manager() : Tracked("IManagerBase", true) {}
    VEBSTAND_COUNTED(IManagerBase)

    TarvResult ReadBool(TProfile profile, uint32_t item, bool* out) override {
        if (auto code = Enter("ReadBool", std::to_string(profile) + " " + Hex(item))) return *code;
        std::lock_guard<std::mutex> guard(C().lock);
        auto it = C().bools.find({profile, item});
        if (it == C().bools.end() || out == nullptr) return TARV_E_NOTSET;
        *out = it->second;
        return 0;
    }
    TarvResult ReadUInt32(TProfile profile, uint32_t item, uint32_t* out) override {
        if (auto code = Enter("ReadUInt32", std::to_string(profile) + " " + Hex(item))) {
            return *code;
        }
        std::lock_guard<std::mutex> guard(C().lock);
        auto it = C().numbers.find({profile, item});
        if (it == C().numbers.end() || out == nullptr) return TARV_E_NOTSET;
        *out = it->second;
        return 0;
    }
    TarvResult ReadString(TProfile profile, uint32_t item, char16_t* buffer,
                          uint32_t* bytes) override {
        if (auto code = Enter("ReadString", std::to_string(profile) + " " + Hex(item) + " size=" +
                                                (bytes ? std::to_string(*bytes) : "null"))) {
            return *code;
        }
        std::u16string text;
        if (!FindString(profile, item, text)) return TARV_E_NOTSET;
        if (buffer == nullptr || bytes == nullptr) return TARV_E_INVALIDARG;
        // What fits, the NUL only when there is room for it.
        const size_t room = *bytes / 2;
        const size_t units = text.size() + 1 <= room ? text.size() + 1 : room;
        std::memcpy(buffer, text.c_str(), units * 2);
        *bytes = static_cast<uint32_t>(units * 2);
        return 0;
    }
};

class PluginManager final : public IPluginManager, public Tracked {
public:
    PluginManager() : Tracked("IPluginManager", true) {}
    VEBSTAND_COUNTED(IPluginManager)

    // The engine service object leads to the service host.
    ITarvInterface* GetService(uint32_t component, uint32_t reserved) override {
        if (Enter("GetService", Hex(component) + " " + std::to_string(reserved))) return nullptr;
        return component == COMPONENT_ENGINE_SERVICE && reserved == 0 ? NewEngineService() : nullptr;
    }
};

Manager* TheManager() {
    static Manager* manager = new Manager;
    return manager;
}
PluginManager* ThePluginManager() {
    static PluginManager* manager = new PluginManager;
    return manager;
}

// ---- coordinator ------------------------------------------------------------------

class Coordinator final : public NCoordInterface, public Tracked {
public:
    Coordinator() : Tracked("NCoordInterface") {}

    int32_t AddRef() override { return Up(); }
    int32_t Release() override {
        Enter("NCoordInterface::Release");
        return Down();
    }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        return TarvQueryAnswer(this, iid == NCoordInterface::kIid, this, out, this);
    }

    TarvResult SetValue(uint32_t item, const void* data, uint32_t size) override {
        if (auto code = Enter("SetValue", Hex(item) + " " + HexBytes(data, data ? size : 0) +
                                              " " + std::to_string(size))) {
            return *code;
        }
        return data ? 0 : TARV_E_INVALIDARG;
    }

    TarvResult GetValue(TarvAnalysisContext* context, uint32_t item, void* buffer,
                        uint32_t* size) override {
        if (auto code = Enter("GetValue", Hex(item) + (buffer ? " buffer" : " null") +
                                              " size=" + (size ? std::to_string(*size) : "null"))) {
            return *code;
        }
        if (context == nullptr || size == nullptr) return TARV_E_INVALIDARG;
        auto it = context->items.find(item);
        if (it == context->items.end()) return TARV_E_NOTAVAILABLE;
        const std::vector<uint8_t>& bytes = it->second.bytes;
        const uint32_t needed = static_cast<uint32_t>(bytes.size());
        if (buffer == nullptr || *size < needed) {
            *size = needed;
            return kCoordMoreData;
        }
        if (needed != 0) std::memcpy(buffer, bytes.data(), needed);
        *size = needed;
        return 0;
    }

    TarvResult SetContextValue(TarvAnalysisContext* context, uint32_t item, const void* data,
                               uint32_t size, TarvReleaseFn release, uint32_t flags) override {
        if (auto code = Enter("SetContextValue",
                              Hex(item) + " " + std::to_string(size) +
                                  (release ? " release" : " none") + " " + std::to_string(flags))) {
            return *code;
        }
        if (context == nullptr || data == nullptr) return TARV_E_INVALIDARG;
        TarvAnalysisContext::Item& slot = context->items[item];
        if (slot.release != nullptr) slot.release(slot.block);
        slot.bytes.assign(static_cast<const uint8_t*>(data),
                          static_cast<const uint8_t*>(data) + size);
        slot.block = release ? *static_cast<void* const*>(data) : nullptr;
        slot.release = release;
        return 0;
    }

    TarvResult FindFirst(TarvAnalysisContext* context, uint32_t item, uint32_t* cursor) override {
        return ContextFindFirst(context, item, cursor);
    }
    TarvResult GetCurrent(TarvAnalysisContext* context, uint32_t cursor,
                          TarvContextEntryHeader* header, void** data, uint32_t* size) override {
        return ContextGetCurrent(context, cursor, header, data, size);
    }
    TarvResult FindNext(TarvAnalysisContext* context, uint32_t cursor) override {
        return ContextFindNext(context, cursor);
    }
    void FindClose(TarvAnalysisContext* context, uint32_t cursor) override {
        ContextFindClose(context, cursor);
    }
};

// ---- analysis configurations ---------------------------------------------------

class Config final : public CAnalysisConfig, public Tracked {
public:
    Config(NCoordInterface* c, uint32_t h, std::map<uint32_t, int32_t> v)
        : Tracked("CAnalysisConfig"), coordinator(c), handle(h), values(std::move(v)) {}
    VEBSTAND_COUNTED(CAnalysisConfig)

    TarvResult GetItem(uint32_t item, void* buffer, uint32_t* size) override {
        if (auto code = Enter("CAnalysisConfig::GetItem",
                              Hex(item) + " size=" + (size ? std::to_string(*size) : "null"))) {
            return *code;
        }
        if (buffer == nullptr || size == nullptr || *size < 4) return TARV_E_INVALIDARG;
        int32_t value = 0;
        if (item == kAnalysisResultHandle && attached == false) {
            value = static_cast<int32_t>(handle);
        } else {
            auto it = values.find(item);
            if (it == values.end()) return TARV_E_NOTAVAILABLE;
            value = it->second;
        }
        std::memcpy(buffer, &value, 4);
        *size = 4;
        return 0;
    }

    TarvResult SetItem(uint32_t item, const void* data, uint32_t size) override {
        if (auto code = Enter("CAnalysisConfig::SetItem",
                              Hex(item) + " " + HexBytes(data, data ? size : 0))) {
            return *code;
        }
        if (data == nullptr) return TARV_E_INVALIDARG;
        if (item == kAnalysisMode && size == 4) std::memcpy(&mode, data, 4);
        return 0;
    }

    TarvResult Analize(TarvAnalysisContext* context, TarvAnalysisCallback callback,
                       void* user) override {
        if (auto code = Enter("CAnalysisConfig::Analize")) return *code;
        uint32_t callbacks;
        int32_t answer;
        {
            std::lock_guard<std::mutex> guard(C().lock);
            callbacks = C().callbacks;
            answer = C().analysisAnswer;
        }
        NotifyAnalysis(context, mode);
        for (uint32_t i = 0; i < callbacks && callback != nullptr; ++i) {
            const int32_t r = callback(nullptr, user);
            Enter("callback", "-> " + Hex(static_cast<uint32_t>(r)));
        }
        return answer;
    }

    NCoordInterface* coord() override {
        Enter("CAnalysisConfig::coord");
        return coordinator;
    }

    NCoordInterface* coordinator;
    uint32_t handle;
    std::map<uint32_t, int32_t> values;
    bool attached = false;
    uint32_t mode = 0;
};

std::map<uint32_t, std::map<uint32_t, int32_t>>& ResultSets() {
    static auto* sets = new std::map<uint32_t, std::map<uint32_t, int32_t>>;
    return *sets;
}

// ---- samples -------------------------------------------------------------------

struct Value {
    uint32_t kind = 0;  // 1 number, 2 pointer, 3 object, 4 bytes
    int32_t number = 0;
    void* pointer = nullptr;
    ITarvInterface* object = nullptr;
    std::vector<uint8_t> bytes;
};

using ValueKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, bool, uint32_t>;
ValueKey MakeKey(const TarvDataKey& k, const uint32_t* owner) {
    return {k.w0, k.w1, k.w2, k.w3, owner != nullptr, owner ? *owner : 0};
}

struct SampleData {
    ~SampleData() {
        for (auto& [k, v] : values) {
            if (v.object) v.object->Release();
        }
        DestroyContext(context);
        if (eventContext) DestroyContext(eventContext);
    }
    void Put(const ValueKey& key, Value v) {
        Value& slot = values[key];
        ITarvInterface* old = slot.object;
        slot = std::move(v);
        if (old) old->Release();
    }
    void Remove(const ValueKey& key) {
        auto it = values.find(key);
        if (it == values.end()) return;
        ITarvInterface* old = it->second.object;
        values.erase(it);
        if (old) old->Release();
    }
    const Value* Find(const ValueKey& key) const {
        auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }

    std::map<ValueKey, Value> values;
    TarvAnalysisContext* context = NewContext();
    TarvAnalysisContext* eventContext = nullptr;
};

class Store final : public ISampleStore, public Tracked {
public:
    Store(std::shared_ptr<SampleData> d, std::string n) : Tracked(n + " store"), data(std::move(d)) {}
    VEBSTAND_COUNTED(ISampleStore)

    TarvResult GetValue(const TarvDataKey* key, TarvSampleValue* out) override {
        if (auto code = Enter("ISampleStore::GetValue", key ? KeyName(*key) : "null")) return *code;
        if (key == nullptr || out == nullptr) return TARV_E_INVALIDARG;
        const Value* v = data->Find(MakeKey(*key, nullptr));
        if (v == nullptr || (v->kind != 1 && v->kind != 3)) return TARV_E_NOTAVAILABLE;
        *out = TarvSampleValue{v->kind == 1 ? kSampleValueNumber : kSampleValueObject, v->number,
                               v->object};
        if (v->object) v->object->AddRef();
        return 0;
    }
    TarvResult GetOwnedInt(uint32_t owner, const TarvDataKey* key, int32_t* out) override {
        if (auto code = Enter("ISampleStore::GetOwnedInt",
                              Hex(owner) + " " + (key ? KeyName(*key) : "null"))) {
            return *code;
        }
        if (key == nullptr || out == nullptr) return TARV_E_INVALIDARG;
        const Value* v = data->Find(MakeKey(*key, &owner));
        if (v == nullptr || v->kind != 1) return TARV_E_NOTAVAILABLE;
        *out = v->number;
        return 0;
    }
    TarvResult RemoveValue(uint32_t owner, const TarvDataKey* key) override {
        if (auto code = Enter("ISampleStore::RemoveValue",
                              Hex(owner) + " " + (key ? KeyName(*key) : "null"))) {
            return *code;
        }
        if (key == nullptr) return TARV_E_INVALIDARG;
        data->Remove(MakeKey(*key, &owner));
        return 0;
    }
    // An event byte object holding the bytes of the text.
    TarvResult CreateObject(const char16_t* text, uint32_t bytes, ITarvInterface** out) override {
        if (auto code = Enter("ISampleStore::CreateObject",
                              "\"" + Narrow(text) + "\" " + std::to_string(bytes))) {
            if (out) *out = nullptr;
            return *code;
        }
        if (out == nullptr || (text == nullptr && bytes != 0)) return TARV_E_INVALIDARG;
        *out = NewEventData(text, bytes);
        return 0;
    }

    std::shared_ptr<SampleData> data;
};

class Sample final : public ISample, public Tracked {
public:
    Sample(int32_t t, bool withStore, uint32_t serial)
        : Tracked("sample#" + std::to_string(serial)), type(t), data(std::make_shared<SampleData>()) {
        if (withStore) store = new Store(data, name);
        Value context;
        context.kind = 2;
        context.pointer = data->context;
        data->Put(MakeKey(SAMPLE_KEY_CONTEXT, nullptr), std::move(context));
    }
    ~Sample() {
        if (store) store->Down();
        ForgetSample(static_cast<ISample*>(this));
    }
    int32_t AddRef() override { return Up(); }
    int32_t Release() override { return Down(); }
    // A sample with a record answers the event-record interface too.
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (iid == IEventRecord::kIid) {
            if (auto code = Enter("ISample::QueryInterface", "IEventRecord")) return *code;
            if (out == nullptr) return TARV_E_INVALIDARG;
            *out = RecordOf(static_cast<ISample*>(this));
            return *out != nullptr ? 0 : TARV_E_NOINTERFACE;
        }
        return TarvQueryAnswer(this, iid == ISample::kIid, static_cast<ISample*>(this), out,
                               static_cast<ISample*>(this));
    }

    int32_t GetType() override {
        if (auto code = Enter("ISample::GetType")) return *code;
        return type;
    }
    ISampleStore* GetStore() override {
        if (Enter("ISample::GetStore") || store == nullptr) return nullptr;
        store->Up();
        return store;
    }

    int32_t type;
    std::shared_ptr<SampleData> data;
    Store* store = nullptr;
};

SampleData* DataOf(ISample* sample) {
    return sample ? static_cast<Sample*>(sample)->data.get() : nullptr;
}

std::string SampleText(ISample* sample) {
    return sample ? static_cast<Sample*>(sample)->name : std::string("null");
}

std::string Where(ISample* sample, const TarvDataKey& key, const uint32_t* owner) {
    return SampleText(sample) + " " + KeyName(key) + " owner=" + OwnerText(owner);
}

}  // namespace

}  // namespace vebstand

using namespace vebstand;

extern "C" {

// ---- managers and configuration getters ----------------------------------------------

VEBPLG_API IPluginManager* TARV_ENGINE_CDECL VEBSTAND_PluginManager() { return ThePluginManager(); }
VEBPLG_API IManagerBase* TARV_ENGINE_CDECL VEBSTAND_Manager() { return TheManager(); }

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetBool(TProfile profile, uint32_t item, bool value) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().bools[{profile, item}] = value;
}
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetUInt32(TProfile profile, uint32_t item,
                                                     uint32_t value) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().numbers[{profile, item}] = value;
}
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetReloadNeeded(uint32_t item, bool needed) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().reloadNeeded[item] = needed;
}
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_MapError(int32_t from, int32_t to) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().errorMap[from] = to;
}

VEBPLG_API int32_t TARV_ENGINE_CDECL CUManagerBase_IsReloadNeeded(IManagerBase* manager,
                                                                  TProfile profile, uint32_t item,
                                                                  TItemChangeType changeType,
                                                                  TItemStatus status) {
    if (auto code = Enter("IsReloadNeeded", std::to_string(profile) + " " + Hex(item) + " " +
                                                std::to_string(changeType) + " " +
                                                std::to_string(status))) {
        return *code;
    }
    if (manager != TheManager()) Fault("IsReloadNeeded with another manager");
    std::lock_guard<std::mutex> guard(C().lock);
    auto it = C().reloadNeeded.find(item);
    return it == C().reloadNeeded.end() || it->second ? 1 : 0;
}

VEBPLG_API int32_t TARV_ENGINE_CDECL CUManagerBase_GetBOOLConfigValue(IManagerBase* manager,
                                                                      TProfile profile,
                                                                      uint32_t item,
                                                                      uint32_t characteristic,
                                                                      bool* out) {
    if (auto code = Enter("GetBOOLConfigValue", std::to_string(profile) + " " + Hex(item) + " " +
                                                    std::to_string(characteristic))) {
        return *code;
    }
    if (manager != TheManager() || characteristic != 0) Fault("GetBOOLConfigValue arguments");
    std::lock_guard<std::mutex> guard(C().lock);
    auto it = C().bools.find({profile, item});
    if (it == C().bools.end() || out == nullptr) return TARV_E_NOTSET;
    *out = it->second;
    return 0;
}

VEBPLG_API int32_t TARV_ENGINE_CDECL CUManagerBase_GetDWORDConfigValue(IManagerBase* manager,
                                                                       TProfile profile,
                                                                       uint32_t item,
                                                                       uint32_t characteristic,
                                                                       uint32_t* out) {
    if (auto code = Enter("GetDWORDConfigValue", std::to_string(profile) + " " + Hex(item) + " " +
                                                     std::to_string(characteristic))) {
        return *code;
    }
    if (manager != TheManager() || characteristic != 0) Fault("GetDWORDConfigValue arguments");
    std::lock_guard<std::mutex> guard(C().lock);
    auto it = C().numbers.find({profile, item});
    if (it == C().numbers.end() || out == nullptr) return TARV_E_NOTSET;
    *out = it->second;
    return 0;
}

VEBPLG_API int32_t TARV_ENGINE_CDECL CUManagerBase_GetSTRINGConfigValue(IManagerBase* manager,
                                                                        TProfile profile,
                                                                        uint32_t item,
                                                                        uint32_t characteristic,
                                                                        char16_t** out) {
    if (auto code = Enter("GetSTRINGConfigValue", std::to_string(profile) + " " + Hex(item))) {
        return *code;
    }
    if (out == nullptr) return TARV_E_INVALIDARG;
    *out = nullptr;
    std::u16string text;
    if (!FindString(profile, item, text)) return TARV_E_NOTSET;
    *out = Qwcsdup(text.c_str());
    return *out != nullptr ? 0 : TARV_E_OUTOFMEMORY;
}

VEBPLG_API TarvResult TARV_ENGINE_CDECL mapZUTErrorToTarvError(int32_t code) {
    if (auto armed = Enter("mapZUTErrorToTarvError", Hex(static_cast<uint32_t>(code)))) {
        return *armed;
    }
    std::lock_guard<std::mutex> guard(C().lock);
    auto it = C().errorMap.find(code);
    return it == C().errorMap.end() ? code : it->second;
}

// ---- coordinator and analysis configurations ----------------------------------

VEBPLG_API TarvResult TARV_ENGINE_CDECL NCoordInterface_create(NCoordInterface** out,
                                                               IManagerBase* manager,
                                                               uint32_t flags) {
    if (auto code = Enter("NCoordInterface_create", std::to_string(flags))) return *code;
    if (out == nullptr) return TARV_E_INVALIDARG;
    if (manager != TheManager() || flags != 31) Fault("NCoordInterface_create arguments");
    *out = new Coordinator;
    return 0;
}

VEBPLG_API TarvResult TARV_ENGINE_CDECL CAnalysisConfig_Create(NCoordInterface* coordinator,
                                                               TarvAnalysisContext* context,
                                                               CAnalysisConfig** out) {
    if (auto code = Enter("CAnalysisConfig_Create")) return *code;
    if (out == nullptr || coordinator == nullptr || context == nullptr) return TARV_E_INVALIDARG;
    std::map<uint32_t, int32_t> results;
    uint32_t handle;
    {
        std::lock_guard<std::mutex> guard(C().lock);
        results = C().results;
        handle = static_cast<uint32_t>(ResultSets().size() + 1);
        ResultSets()[handle] = results;
    }
    *out = new Config(coordinator, handle, {});
    return 0;
}

VEBPLG_API TarvResult TARV_ENGINE_CDECL CAnalysisConfig_Attach(NCoordInterface* coordinator,
                                                               uint32_t handle, int32_t own,
                                                               CAnalysisConfig** out) {
    if (auto code = Enter("CAnalysisConfig_Attach", Hex(handle) + " " + std::to_string(own))) {
        return *code;
    }
    if (out == nullptr || coordinator == nullptr) return TARV_E_INVALIDARG;
    std::map<uint32_t, int32_t> values;
    {
        std::lock_guard<std::mutex> guard(C().lock);
        auto it = ResultSets().find(handle);
        if (it == ResultSets().end()) return TARV_E_NOTAVAILABLE;
        values = it->second;
    }
    auto* config = new Config(coordinator, handle, std::move(values));
    config->attached = true;
    *out = config;
    return 0;
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetResult(uint32_t item, int32_t value) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().results[item] = value;
}
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetLiveResult(uint32_t item, int32_t value) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().results[item] = value;
    for (auto& [handle, set] : ResultSets()) set[item] = value;
}
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_ClearResults() {
    std::lock_guard<std::mutex> guard(C().lock);
    C().results.clear();
}
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetAnalysis(uint32_t callbacks, int32_t answer) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().callbacks = callbacks;
    C().analysisAnswer = answer;
}

// ---- values on samples ------------------------------------------------------------

VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_getPtrData(ISample* sample, void** out,
                                                         TarvDataKey key, const uint32_t* owner) {
    if (auto code = Enter("idata_getPtrData", Where(sample, key, owner))) return *code;
    SampleData* d = DataOf(sample);
    if (d == nullptr || out == nullptr) return TARV_E_INVALIDARG;
    const Value* v = d->Find(MakeKey(key, owner));
    if (v == nullptr || (v->kind != 2 && v->kind != 3)) return TARV_E_NOTAVAILABLE;
    if (v->kind == 3) {
        v->object->AddRef();
        *out = v->object;
    } else {
        *out = v->pointer;
    }
    return 0;
}

VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_getIntData(ISample* sample, int32_t* out,
                                                         TarvDataKey key, const uint32_t* owner) {
    if (auto code = Enter("idata_getIntData", Where(sample, key, owner))) return *code;
    SampleData* d = DataOf(sample);
    if (d == nullptr || out == nullptr) return TARV_E_INVALIDARG;
    const Value* v = d->Find(MakeKey(key, owner));
    if (v == nullptr || v->kind != 1) return TARV_E_NOTAVAILABLE;
    *out = v->number;
    return 0;
}

VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_storeIntData(ISample* sample, int32_t value,
                                                           TarvDataKey key, const uint32_t* owner) {
    if (auto code = Enter("idata_storeIntData", Where(sample, key, owner) + " " +
                                                    std::to_string(value))) {
        return *code;
    }
    SampleData* d = DataOf(sample);
    if (d == nullptr) return TARV_E_INVALIDARG;
    Value v;
    v.kind = 1;
    v.number = value;
    d->Put(MakeKey(key, owner), std::move(v));
    return 0;
}

VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_storeBufferData(ISample* sample, const void* data,
                                                              uint32_t size, TarvDataKey key,
                                                              const uint32_t* owner) {
    if (auto code = Enter("idata_storeBufferData", Where(sample, key, owner) + " " +
                                                       HexBytes(data, data ? size : 0))) {
        return *code;
    }
    SampleData* d = DataOf(sample);
    if (d == nullptr || (data == nullptr && size != 0)) return TARV_E_INVALIDARG;
    Value v;
    v.kind = 4;
    v.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    d->Put(MakeKey(key, owner), std::move(v));
    return 0;
}

VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_storeTarvData(ISample* sample,
                                                            ITarvInterface* object,
                                                            TarvDataKey key,
                                                            const uint32_t* owner) {
    if (auto code = Enter("idata_storeTarvData", Where(sample, key, owner))) return *code;
    SampleData* d = DataOf(sample);
    if (d == nullptr || object == nullptr) return TARV_E_INVALIDARG;
    object->AddRef();
    Value v;
    v.kind = 3;
    v.object = object;
    d->Put(MakeKey(key, owner), std::move(v));
    return 0;
}

// ---- sample control ------------------------------------------------------------

VEBPLG_API ISample* TARV_ENGINE_CDECL VEBSTAND_NewSample(int32_t type, bool withStore) {
    uint32_t serial;
    {
        std::lock_guard<std::mutex> guard(C().lock);
        serial = C().nextSample++;
    }
    return new Sample(type, withStore, serial);
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_DropContextKey(ISample* sample) {
    if (SampleData* d = DataOf(sample)) d->Remove(MakeKey(SAMPLE_KEY_CONTEXT, nullptr));
}

VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_ValueKind(ISample* sample, TarvDataKey key,
                                                         const uint32_t* owner) {
    SampleData* d = DataOf(sample);
    const Value* v = d ? d->Find(MakeKey(key, owner)) : nullptr;
    return v ? v->kind : 0;
}

VEBPLG_API bool TARV_ENGINE_CDECL VEBSTAND_GetInt(ISample* sample, TarvDataKey key,
                                                  const uint32_t* owner, int32_t* out) {
    SampleData* d = DataOf(sample);
    const Value* v = d ? d->Find(MakeKey(key, owner)) : nullptr;
    if (v == nullptr || v->kind != 1 || out == nullptr) return false;
    *out = v->number;
    return true;
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_PutInt(ISample* sample, TarvDataKey key,
                                                  const uint32_t* owner, int32_t value) {
    if (SampleData* d = DataOf(sample)) {
        Value v;
        v.kind = 1;
        v.number = value;
        d->Put(MakeKey(key, owner), std::move(v));
    }
}

VEBPLG_API bool TARV_ENGINE_CDECL VEBSTAND_GetBytes(ISample* sample, TarvDataKey key,
                                                    const uint32_t* owner, void* buffer,
                                                    uint32_t* size) {
    SampleData* d = DataOf(sample);
    const Value* v = d ? d->Find(MakeKey(key, owner)) : nullptr;
    if (v == nullptr || v->kind != 4 || size == nullptr) return false;
    const uint32_t held = static_cast<uint32_t>(v->bytes.size());
    if (buffer != nullptr && held != 0) std::memcpy(buffer, v->bytes.data(), held < *size ? held : *size);
    *size = held;
    return true;
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetContextItem(ISample* sample, uint32_t item,
                                                          const void* data, uint32_t size) {
    SampleData* d = DataOf(sample);
    if (d == nullptr) return;
    TarvAnalysisContext::Item& slot = d->context->items[item];
    slot.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// ---- event samples -------------------------------------------------------------------

VEBPLG_API TarvAnalysisContext* TARV_ENGINE_CDECL VEBSTAND_SampleContext(ISample* sample) {
    SampleData* d = DataOf(sample);
    return d ? d->context : nullptr;
}

VEBPLG_API TarvAnalysisContext* TARV_ENGINE_CDECL VEBSTAND_EventContext(ISample* sample) {
    SampleData* d = DataOf(sample);
    if (d == nullptr) return nullptr;
    if (d->eventContext == nullptr) {
        d->eventContext = NewContext();
        Value v;
        v.kind = 2;
        v.pointer = d->eventContext;
        d->Put(MakeKey(SAMPLE_KEY_EVENT_CONTEXT, nullptr), std::move(v));
    }
    return d->eventContext;
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_PutObject(ISample* sample, TarvDataKey key,
                                                     const uint32_t* owner,
                                                     ITarvInterface* object) {
    SampleData* d = DataOf(sample);
    if (d == nullptr || object == nullptr) return;
    object->AddRef();
    Value v;
    v.kind = 3;
    v.object = object;
    d->Put(MakeKey(key, owner), std::move(v));
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_PutPointer(ISample* sample, TarvDataKey key,
                                                      const uint32_t* owner, void* pointer) {
    if (SampleData* d = DataOf(sample)) {
        Value v;
        v.kind = 2;
        v.pointer = pointer;
        d->Put(MakeKey(key, owner), std::move(v));
    }
}

VEBPLG_API ITarvInterface* TARV_ENGINE_CDECL VEBSTAND_GetObject(ISample* sample, TarvDataKey key,
                                                                const uint32_t* owner) {
    SampleData* d = DataOf(sample);
    const Value* v = d ? d->Find(MakeKey(key, owner)) : nullptr;
    if (v == nullptr || v->kind != 3 || v->object == nullptr) return nullptr;
    v->object->AddRef();
    return v->object;
}

}  // extern "C"
