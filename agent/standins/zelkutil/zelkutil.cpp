// Stand-in of the agent's utility library: a data-object manager whose named
// objects answer what a test scripted, logging every call, counting every
// object alive and failing any operation on its k-th call.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tarv/platform/oleconv.h>
#include <tarv/standins/zelkutil_control.h>

namespace NSZelkUtil {
namespace {

constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
constexpr HResult kDispEMemberNotFound = static_cast<HResult>(0x80020003u);

// Answered by every object of this library: the object's own part.
constexpr Guid kIidStandin{0x5A1E00FF, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(*s < 0x80 ? char(*s) : '?');
    return out;
}

std::string Describe(const Variant& v) {
    char buf[64];
    switch (v.vt) {
        case plat::kVtEmpty: return "empty";
        case plat::kVtBool: return "bool:" + std::to_string(v.boolVal);
        case plat::kVtInt: return "int:" + std::to_string(v.lVal);
        case plat::kVtI4: return "i4:" + std::to_string(v.lVal);
        case plat::kVtUi4: return "ui4:" + std::to_string(v.ulVal);
        case plat::kVtUi8: return "ui8:" + std::to_string(uint64_t(v.llVal));
        case plat::kVtI8: return "i8:" + std::to_string(v.llVal);
        case plat::kVtBstr: return "text:" + Narrow(v.bstrVal);
        case plat::kVtDispatch:
        case plat::kVtUnknown: return "object";
        case plat::kVtDate: std::snprintf(buf, sizeof buf, "date:%.6f", v.dblVal); return buf;
        default: return "vt" + std::to_string(v.vt);
    }
}

struct Base;

struct Script {
    int32_t gavs = 0, agent = 0;
    std::map<uint32_t, HResult> createFailure;
    std::map<std::string, int32_t> objectState;
    std::map<std::pair<int32_t, uint32_t>, std::pair<Variant, HResult>> config;
    std::map<std::pair<int32_t, uint32_t>, uint32_t> configReads;
    std::map<uint32_t, std::pair<Variant, Variant>> items;  // vt 0xFFFF: cannot be read
    int32_t executeMode = 0;
    struct Response {
        Variant data;
        bool hasData;
        HResult hr;
    };
    std::map<std::pair<int32_t, std::string>, Response> responses;  // command "*": any
    std::vector<std::pair<uint32_t, plat::SystemTime>> sigFiles;
    uint32_t sigFileCount = 0;  // 0: the list's size
    std::map<std::string, uint32_t> failAt;
};

struct State {
    std::recursive_mutex lock;
    Script script;
    std::map<std::string, uint32_t> counts;
    std::vector<std::string> calls;
    std::string callsOut;
    std::atomic<int32_t> live{0};
    std::atomic<uint32_t> overlaps{0};
    std::atomic<uint32_t> faults{0};
    uint32_t executions = 0;
    std::atomic<int32_t> inside{0};
    std::atomic<std::thread::id> insideThread{};
};

State& S() {
    static State* state = new State;  // outlives every caller's teardown
    return *state;
}

void ClearScript(Script& s) {
    for (auto& [k, v] : s.config) plat::VariantClear(&v.first);
    for (auto& [k, v] : s.items) {
        if (v.first.vt != 0xFFFF) plat::VariantClear(&v.first);
        if (v.second.vt != 0xFFFF) plat::VariantClear(&v.second);
    }
    for (auto& [k, v] : s.responses) plat::VariantClear(&v.data);
    s = Script();
}

// One call into a data object: logged, counted, failed when armed, watched
// for a second thread inside. The watch comes before the library's own lock,
// which would otherwise keep a second thread out of sight.
class Call {
public:
    Call(const std::string& op, const std::string& detail = {}) : guard_(S().lock, std::defer_lock) {
        State& s = S();
        const std::thread::id me = std::this_thread::get_id();
        if (s.inside.fetch_add(1) > 0 && s.insideThread.load() != me) ++s.overlaps;
        guard_.lock();
        s.insideThread = me;
        s.calls.push_back(detail.empty() ? op : op + " " + detail);
        const uint32_t n = ++s.counts[op];
        auto it = s.script.failAt.find(op);
        if (it != s.script.failAt.end() && it->second == n) {
            s.script.failAt.erase(it);
            failed_ = true;
        }
    }
    ~Call() { --S().inside; }
    bool Failed() const { return failed_; }

private:
    std::unique_lock<std::recursive_mutex> guard_;
    bool failed_ = false;
};

HResult Copy(Variant* out, const Variant& in) {
    if (out == nullptr) return kEPointer;
    plat::VariantInit(out);
    return plat::VariantCopy(out, &in);
}

// The part every object of this library shares.
struct Base {
    explicit Base(std::string n) : name(std::move(n)) { ++S().live; }
    virtual ~Base() { --S().live; }
    virtual uint32_t Drop() = 0;
    std::string name;
};

template <class I>
class Object : public I, public Base {
public:
    explicit Object(std::string n) : Base(std::move(n)) {}

    HResult ZELKUTIL_CC QueryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return kEPointer;
        *out = nullptr;
        if (iid == kIidStandin) {
            AddRef();
            *out = static_cast<Base*>(this);
            return 0;
        }
        if (!(iid == kIidIUnknown || iid == kIidIDispatch || Answers(iid))) return kENoInterface;
        AddRef();
        *out = static_cast<I*>(this);
        return 0;
    }
    uint32_t ZELKUTIL_CC AddRef() override { return uint32_t(++refs_); }
    uint32_t ZELKUTIL_CC Release() override { return Drop(); }
    HResult ZELKUTIL_CC GetTypeInfoCount(uint32_t* count) override {
        if (count) *count = 0;
        return 0;
    }
    HResult ZELKUTIL_CC GetTypeInfo(uint32_t, uint32_t, void** info) override {
        if (info) *info = nullptr;
        return kENotImpl;
    }
    HResult ZELKUTIL_CC GetIDsOfNames(const Guid&, char16_t**, uint32_t, uint32_t, int32_t*) override {
        return kENotImpl;
    }
    HResult ZELKUTIL_CC Invoke(int32_t, const Guid&, uint32_t, uint16_t, void*, Variant*, void*,
                               uint32_t*) override {
        return kDispEMemberNotFound;
    }
    uint32_t Drop() override {
        const int32_t left = --refs_;
        if (left < 0) {
            ++S().faults;
            refs_ = 0;
            return 0;
        }
        if (left == 0) {
            {
                std::lock_guard<std::recursive_mutex> guard(S().lock);
                S().calls.push_back("Destroy " + name);
            }
            delete this;
        }
        return uint32_t(left);
    }
    // The object as a VT_DISPATCH value, with a reference of its own.
    Variant AsVariant() {
        Variant v;
        plat::VariantInit(&v);
        v.vt = plat::kVtDispatch;
        AddRef();
        v.punkVal = static_cast<IVMRDispatch*>(static_cast<I*>(this));
        return v;
    }

protected:
    virtual bool Answers(const Guid& iid) const {
        if constexpr (requires { I::kIid; }) return iid == I::kIid;
        return false;
    }

private:
    std::atomic<int32_t> refs_{1};
};

// This library's object behind an interface pointer, or null.
template <class T>
T* Ours(IVMRUnknown* p) {
    void* out = nullptr;
    if (p == nullptr || p->QueryInterface(kIidStandin, &out) < 0) return nullptr;
    Base* b = static_cast<Base*>(out);
    T* t = dynamic_cast<T*>(b);
    b->Drop();  // the caller holds its own reference
    return t;
}
template <class T>
T* OursIn(const Variant* v) {
    if (v == nullptr || (v->vt != plat::kVtDispatch && v->vt != plat::kVtUnknown)) return nullptr;
    return Ours<T>(static_cast<IVMRUnknown*>(v->punkVal));
}


// An object of no kind the plug-in asks for.
class Plain : public Object<IVMRDispatch> {
public:
    using Object::Object;
};

// Named values: the autodiagnostic request and the notification data.
class ValueSet : public Object<IVMRRVTValueSet> {
public:
    using Object::Object;
    ~ValueSet() override {
        for (auto& [k, v] : values) plat::VariantClear(&v);
    }
    HResult ZELKUTIL_CC SetValue(Bstr name, const Variant* value) override {
        Call call("SetValue", Narrow(name) + "=" + (value ? Describe(*value) : "null"));
        if (call.Failed()) return kEFail;
        if (name == nullptr || value == nullptr) return kEInvalidArg;
        Variant& slot = values[Narrow(name)];
        plat::VariantClear(&slot);
        return Copy(&slot, *value);
    }
    const Variant* Find(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
    std::map<std::string, Variant> values;
};

// Named properties: a result, an item, a response, a test's object.
class Properties : public Object<IVMRTestProperties> {
public:
    using Object::Object;
    ~Properties() override {
        for (auto& [k, v] : values) plat::VariantClear(&v);
    }
    HResult ZELKUTIL_CC GetProperty(Bstr name, Variant* out) override {
        Call call("GetProperty", this->name + " " + Narrow(name));
        if (call.Failed()) return kEFail;
        auto it = values.find(Narrow(name));
        if (it == values.end()) return kDispEMemberNotFound;
        return Copy(out, it->second);
    }
    void ZELKUTIL_CC Put(const char16_t* key, const Variant* value) override {
        Variant& slot = values[Narrow(key)];
        plat::VariantClear(&slot);
        if (value) Copy(&slot, *value);
    }
    std::map<std::string, Variant> values;

protected:
    bool Answers(const Guid& iid) const override {
        return iid == IVMRRVTPropertySource::kIid || iid == IVMRTestProperties::kIid;
    }
};

class Collection : public Object<IVMRTestCollection> {
public:
    using Object::Object;
    ~Collection() override {
        for (auto& [k, v] : entries) {
            plat::VariantClear(&k);
            plat::VariantClear(&v);
        }
        for (auto& [k, v] : later) {
            plat::VariantClear(&k);
            plat::VariantClear(&v);
        }
    }
    HResult ZELKUTIL_CC ItemCount(uint32_t* count) override {
        Call call("ItemCount");
        if (call.Failed()) return kEFail;
        if (count == nullptr) return kEPointer;
        *count = uint32_t(entries.size());
        if (!later.empty()) {
            entries.insert(entries.end(), later.begin(), later.end());
            later.clear();
        }
        return 0;
    }
    HResult ZELKUTIL_CC KeyAt(uint32_t index, Variant* out) override {
        Call call("KeyAt", std::to_string(index));
        if (call.Failed() || Fails("KeyAt", index)) return kEFail;
        if (index >= entries.size()) return kEInvalidArg;
        return Copy(out, entries[index].first);
    }
    HResult ZELKUTIL_CC ItemAt(uint32_t index, Variant* out) override {
        Call call("ItemAt", std::to_string(index));
        if (call.Failed() || Fails("ItemAt", index)) return kEFail;
        if (index >= entries.size()) return kEInvalidArg;
        return Copy(out, entries[index].second);
    }
    HResult ZELKUTIL_CC Item(const Variant* key, Variant* out) override {
        Call call("Item", key ? Describe(*key) : "null");
        if (call.Failed()) return kEFail;
        if (key == nullptr) return kEInvalidArg;
        for (uint32_t i = 0; i < entries.size(); ++i) {
            if (Describe(entries[i].first) != Describe(*key)) continue;
            if (Fails("Item", i)) return kEFail;
            return Copy(out, entries[i].second);
        }
        return kDispEMemberNotFound;
    }
    void ZELKUTIL_CC Put(const Variant* key, const Variant* value) override { Append(entries, key, value); }
    void ZELKUTIL_CC FailAt(const char* op, uint32_t index, HResult hr) override { failures[{op, index}] = hr; }
    void ZELKUTIL_CC GrowAfterFirstCount(const Variant* key, const Variant* value) override {
        Append(later, key, value);
    }

protected:
    bool Answers(const Guid& iid) const override {
        return iid == IVMRRVTKeyedCollection::kIid || iid == IVMRTestCollection::kIid;
    }

private:
    using Entries = std::vector<std::pair<Variant, Variant>>;
    static void Append(Entries& to, const Variant* key, const Variant* value) {
        Variant k, v;
        plat::VariantInit(&k);
        plat::VariantInit(&v);
        if (key) plat::VariantCopy(&k, key);
        if (value) plat::VariantCopy(&v, value);
        to.emplace_back(k, v);
    }
    bool Fails(const std::string& op, uint32_t index) const { return failures.count({op, index}) != 0; }
    Entries entries, later;
    std::map<std::pair<std::string, uint32_t>, HResult> failures;
};

// "ItemInfoList" of one execution of the autodiagnostic request.
class ItemList : public Object<IVMRRVTItemList> {
public:
    ItemList(std::string n, uint32_t execution) : Object(std::move(n)), execution_(execution) {}
    HResult ZELKUTIL_CC GetItem(const Variant* key, Variant* out) override {
        Call call("GetItem", std::to_string(execution_) + " " + (key ? Describe(*key).substr(key->vt == plat::kVtUi4 ? 4 : 0) : "null"));
        if (call.Failed()) return kEFail;
        if (key == nullptr || key->vt != plat::kVtUi4 || out == nullptr) return kEInvalidArg;
        auto& items = S().script.items;
        auto it = items.find(key->ulVal);
        if (it == items.end()) return kDispEMemberNotFound;
        auto* item = new Properties("Item." + std::to_string(key->ulVal));
        if (it->second.first.vt != 0xFFFF) item->Put(u"Status", &it->second.first);
        if (it->second.second.vt != 0xFFFF) item->Put(u"ExtendedData", &it->second.second);
        *out = item->AsVariant();
        item->Release();
        return 0;
    }

private:
    uint32_t execution_;
};

class Configuration : public Object<IVMRRVTConfiguration> {
public:
    using Object::Object;
    HResult ZELKUTIL_CC GetValue(int32_t profile, uint32_t item, Variant* out) override {
        char id[16];
        std::snprintf(id, sizeof id, "0x%X", item);
        Call call("GetValue", std::to_string(profile) + " " + id);
        if (call.Failed()) return kEFail;
        ++S().script.configReads[{profile, item}];
        auto it = S().script.config.find({profile, item});
        if (it == S().script.config.end()) return kDispEMemberNotFound;
        if (it->second.second < 0) return it->second.second;
        return Copy(out, it->second.first);
    }
};

class Autodiagnostic : public Object<IVMRRVTAutodiagnostic> {
public:
    using Object::Object;
    HResult ZELKUTIL_CC Execute(const Variant* request, Variant* result) override {
        const uint32_t execution = ++S().executions;
        Call call("Execute", std::to_string(execution));
        if (call.Failed()) return kEFail;
        if (result == nullptr) return kEPointer;
        plat::VariantInit(result);
        if (OursIn<ValueSet>(request) == nullptr) {
            ++S().faults;  // not a request of this library
            return kEInvalidArg;
        }
        switch (S().script.executeMode) {
            case 1: return kEFail;
            case 2: result->vt = plat::kVtUi4; result->ulVal = 1; return 0;
            default: break;
        }
        auto* res = new Properties("Result." + std::to_string(execution));
        if (S().script.executeMode == 4) {
            Variant number;
            plat::VariantInit(&number);
            number.vt = plat::kVtUi4;
            res->Put(u"ItemInfoList", &number);
        } else if (S().script.executeMode != 3) {
            auto* list = new ItemList("ItemInfoList." + std::to_string(execution), execution);
            Variant v = list->AsVariant();
            res->Put(u"ItemInfoList", &v);
            plat::VariantClear(&v);
            list->Release();
        }
        *result = res->AsVariant();
        res->Release();
        return 0;
    }
};

class List : public Object<IVMRRVTList> {
public:
    using Object::Object;
    HResult ZELKUTIL_CC Add(const Variant* item) override {
        Call call("Add", item ? Describe(*item) : "null");
        return call.Failed() ? kEFail : 0;
    }
};

class Update : public Object<IVMRRVTUpdate> {
public:
    using Object::Object;
};

class Notification : public Object<IVMRRVTNotification> {
public:
    using Object::Object;
    HResult ZELKUTIL_CC Send(IVMRRVTValueSet* data, IVMRRVTPropertySource** response) override {
        ValueSet* values = Ours<ValueSet>(data);
        std::string detail;
        if (values)
            for (const char* name : {"EventID", "ResponseNeeded", "Command", "LiveOnlineSystemsRequestList"})
                if (const Variant* v = values->Find(name))
                    detail += (detail.empty() ? "" : ";") + std::string(name) + "=" + Describe(*v);
        Call call("Send", detail);
        if (call.Failed()) return kEFail;
        if (response == nullptr) return kEPointer;
        *response = nullptr;
        if (values == nullptr) {
            ++S().faults;
            return kEInvalidArg;
        }
        const Variant* id = values->Find("EventID");
        const Variant* command = values->Find("Command");
        const int32_t eventId = id && (id->vt == plat::kVtInt || id->vt == plat::kVtI4) ? id->lVal : -1;
        const std::string commandText = command && command->vt == plat::kVtBstr ? Narrow(command->bstrVal) : "";
        auto& responses = S().script.responses;
        auto it = responses.find({eventId, commandText});
        if (it == responses.end()) it = responses.find({eventId, "*"});
        if (it == responses.end()) return kEFail;  // nobody answers that notification
        if (it->second.hr < 0) return it->second.hr;
        auto* r = new Properties("Response." + std::to_string(eventId));
        if (it->second.hasData) r->Put(u"NotificationResponseData", &it->second.data);
        *response = r;
        return 0;
    }
};

class UpdateableFileInfo : public Object<IVMRRVTUpdateableFileInfo> {
public:
    using Object::Object;
    HResult ZELKUTIL_CC Open(IVMRRVTUpdate* update, const int32_t* kind) override {
        Call call("Open", kind ? std::to_string(*kind) : "null");
        if (call.Failed()) return kEFail;
        if (Ours<Update>(update) == nullptr) {
            ++S().faults;
            return kEInvalidArg;
        }
        if (kind == nullptr || *kind != 2) return kEInvalidArg;
        opened_ = true;
        return 0;
    }
    HResult ZELKUTIL_CC GetCount(uint32_t* count) override {
        Call call("GetCount");
        if (call.Failed()) return kEFail;
        if (!opened_ || count == nullptr) return kEInvalidArg;
        *count = S().script.sigFileCount ? S().script.sigFileCount : uint32_t(S().script.sigFiles.size());
        return 0;
    }
    HResult ZELKUTIL_CC GetKind(uint32_t index, uint32_t* kind) override {
        Call call("GetKind", std::to_string(index));
        if (call.Failed()) return kEFail;
        if (!opened_ || kind == nullptr || index >= S().script.sigFiles.size()) return kEInvalidArg;
        *kind = S().script.sigFiles[index].first;
        return 0;
    }
    HResult ZELKUTIL_CC GetDate(uint32_t index, plat::SystemTime* date) override {
        Call call("GetDate", std::to_string(index));
        if (call.Failed()) return kEFail;
        if (!opened_ || date == nullptr || index >= S().script.sigFiles.size()) return kEInvalidArg;
        *date = S().script.sigFiles[index].second;
        return 0;
    }

protected:
    bool Answers(const Guid& iid) const override {
        return iid == IVMRRVTUpdateableFileInfo::kIid || iid == IVMRRVTInstance::kIid;
    }

private:
    bool opened_ = false;
};

class Manager : public Object<IVMRRVTManager> {
public:
    using Object::Object;
    HResult ZELKUTIL_CC GetObject(Bstr name, IVMRDispatch** out) override {
        const std::string n = Narrow(name);
        Call call("GetObject", n);
        if (call.Failed()) return kEFail;
        if (out == nullptr) return kEPointer;
        *out = nullptr;
        auto state = S().script.objectState.find(n);
        if (state != S().script.objectState.end() && state->second == 1) return kEFail;
        if (state != S().script.objectState.end() && state->second == 2) {
            *out = new Plain(n);
            return 0;
        }
        if (n == "Rvt.Configuration") *out = new Configuration(n);
        else if (n == "Rvt.Update") *out = new Update(n);
        else if (n == "Rvt.Autodiagnostic") *out = new Autodiagnostic(n);
        else if (n == "Rvt.Autodiagnostic.Request" || n == "Rvt.NotificationData") *out = new ValueSet(n);
        else if (n == "Rvt.Notification") *out = new Notification(n);
        else if (n == "Rvt.List") *out = new List(n);
        else return kDispEMemberNotFound;
        return 0;
    }

protected:
    bool Answers(const Guid& iid) const override {
        return iid == IVMRRVTManager::kIid || iid == IVMRRVTInstance::kIid;
    }
};

// An instance that is not the kind asked for.
class BareInstance : public Object<IVMRRVTInstance> {
public:
    using Object::Object;
};

Variant CopyOf(const Variant* v) {
    Variant out;
    plat::VariantInit(&out);
    if (v) plat::VariantCopy(&out, v);
    return out;
}

}  // namespace
}  // namespace NSZelkUtil

using namespace NSZelkUtil;

extern "C" {

ZELKUTIL_API HResult ZELKUTIL_CDECL ZelkUtil_CreateVMRObject(uint32_t kind, uint32_t version,
                                                             IVMRRVTInstance** out) {
    Call call("CreateVMRObject", std::to_string(kind) + " " + std::to_string(version));
    if (call.Failed()) return kEFail;
    if (out == nullptr) return kEPointer;
    *out = nullptr;
    auto failure = S().script.createFailure.find(kind);
    if (failure != S().script.createFailure.end()) {
        if (failure->second < 0) return failure->second;
        *out = new BareInstance(kind == 1 ? "Manager" : "UpdateableFileInfo");
        return 0;
    }
    if (version != 1) return kEInvalidArg;
    if (kind == kObjectManager) *out = new Manager("Manager");
    else if (kind == kObjectUpdateableFileInfo) *out = new UpdateableFileInfo("UpdateableFileInfo");
    else return kEInvalidArg;
    return 0;
}

ZELKUTIL_API int32_t ZELKUTIL_CDECL ZelkUtil_GavsServer() {
    Call call("GavsServer");
    return S().script.gavs;
}

ZELKUTIL_API int32_t ZELKUTIL_CDECL ZelkUtil_MyProcessIsQuirynAgent() {
    Call call("MyProcessIsQuirynAgent");
    return S().script.agent;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_Reset() {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    ClearScript(S().script);
    S().counts.clear();
    S().calls.clear();
    S().executions = 0;
    S().overlaps = 0;
    S().faults = 0;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetFlags(int32_t gavsServer, int32_t quirynAgent) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().script.gavs = gavsServer;
    S().script.agent = quirynAgent;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_FailCreate(uint32_t kind, HResult hr) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().script.createFailure[kind] = hr;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetObject(const char16_t* name, int32_t state) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().script.objectState[Narrow(name)] = state;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetConfig(int32_t profile, uint32_t item, const Variant* value,
                                                         HResult hr) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    auto& slot = S().script.config[{profile, item}];
    plat::VariantClear(&slot.first);
    slot.first = CopyOf(value);
    slot.second = value ? 0 : (hr < 0 ? hr : kEFail);
}

ZELKUTIL_API uint32_t ZELKUTIL_CDECL ZelkUtil_Test_ConfigReads(int32_t profile, uint32_t item) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    auto it = S().script.configReads.find({profile, item});
    return it == S().script.configReads.end() ? 0 : it->second;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetItem(uint32_t item, const Variant* status, const Variant* extended) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    auto& slot = S().script.items[item];
    for (Variant* v : {&slot.first, &slot.second})
        if (v->vt != 0xFFFF) plat::VariantClear(v);
    slot.first = CopyOf(status);
    slot.second = CopyOf(extended);
    if (!status) slot.first.vt = 0xFFFF;
    if (!extended) slot.second.vt = 0xFFFF;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetExecute(int32_t mode) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().script.executeMode = mode;
}

ZELKUTIL_API IVMRTestCollection* ZELKUTIL_CDECL ZelkUtil_Test_NewCollection() { return new Collection("Collection"); }
ZELKUTIL_API IVMRTestProperties* ZELKUTIL_CDECL ZelkUtil_Test_NewProperties() { return new Properties("Properties"); }

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetResponse(int32_t eventId, const char16_t* command,
                                                           const Variant* data, HResult hr) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    auto& slot = S().script.responses[{eventId, command ? Narrow(command) : "*"}];
    plat::VariantClear(&slot.data);
    slot.data = CopyOf(data);
    slot.hasData = data != nullptr;
    slot.hr = hr;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetSigFiles(uint32_t count, const uint32_t* kinds,
                                                           const plat::SystemTime* dates) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().script.sigFiles.clear();
    for (uint32_t i = 0; i < count; ++i) S().script.sigFiles.emplace_back(kinds[i], dates[i]);
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetSigFileCount(uint32_t count) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().script.sigFileCount = count;
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_FailNthCall(const char* operation, uint32_t k) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    if (k == 0) S().script.failAt.erase(operation);
    else S().script.failAt[operation] = S().counts[operation] + k;
}

ZELKUTIL_API int32_t ZELKUTIL_CDECL ZelkUtil_Test_LiveObjects() { return S().live; }
ZELKUTIL_API uint32_t ZELKUTIL_CDECL ZelkUtil_Test_Overlaps() { return S().overlaps; }
ZELKUTIL_API uint32_t ZELKUTIL_CDECL ZelkUtil_Test_Faults() { return S().faults; }

ZELKUTIL_API const char* ZELKUTIL_CDECL ZelkUtil_Test_Calls() {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().callsOut.clear();
    for (const std::string& line : S().calls) S().callsOut += line + "\n";
    return S().callsOut.c_str();
}

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_ClearCalls() {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    S().calls.clear();
}

}  // extern "C"
