// A host store and transport for the configurables' tests: typed values per
// (profile, id), failures armed per id, every call recorded in order.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tarv/framework/config.h>
#include <tarv/framework/configurable.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/list.h>
#include <tarv/framework/values.h>

namespace ctrlcfg::testing {

inline ITarvSerializable* Clone(ITarvSerializable* v) {
    ITarvSerializable* copy = CTarvFactory::GetInstance()->Create(v->GetTypeName());
    if (copy != nullptr) {
        copy->CopyFrom(v);
    }
    return copy;
}

// Every id a configurable lists, in its order.
inline std::vector<uint32_t> EnumeratedIds(IConfigurable* configurable) {
    Tarv::List<uint32_t> sink;
    std::vector<uint32_t> out;
    if (configurable->EnumerateIds(&sink) < 0) return out;
    auto* it = sink.Begin();
    for (; it != nullptr && !it->IsEnd(); it->Next()) out.push_back(*it->Get());
    if (it != nullptr) it->Release();
    return out;
}

// A store that outlives its count as a freed object would not: once its
// last reference is released it is poisoned, and every later call (an
// AddRef and a Release included) is counted in usedAfterRelease and answers
// a failure, as no caller can rely on a freed store.
class FakeStore final : public IConfigStore {
public:
    ~FakeStore() = default;
    int32_t AddRef() override {
        if (Poisoned()) return 0;
        return ++refs;
    }
    int32_t Release() override {
        if (Poisoned()) return 0;
        poisoned = --refs == 0;
        return refs;
    }
    // Takes the poison away with a count of 1 again: a test that let a store
    // go to zero on purpose gives it back to the fixture this way.
    void Revive() {
        poisoned = false;
        refs = 1;
    }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (!(iid == IConfigStore::kIid)) return TARV_E_NOINTERFACE;
        ++refs;
        *out = static_cast<IConfigStore*>(this);
        return 0;
    }
    TarvResult BeginUpdate(int32_t batch) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("BeginUpdate " + std::to_string(batch));
        return beginUpdateResult;
    }
    TarvResult EndUpdate(int32_t batch) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("EndUpdate " + std::to_string(batch));
        return endUpdateResult;
    }
    TarvResult SetValue(int32_t batch, int32_t profile, uint32_t id, ITarvSerializable* v) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) {
            Log("SetValue " + std::to_string(batch) + " " + std::to_string(profile) + " " +
                Hex(id));
        }
        if (auto f = failSet.find(id); f != failSet.end()) return f->second;
        Put(profile, id, v);
        return 0;
    }
    TarvResult GetValue(int32_t profile, uint32_t id, ITarvSerializable* out) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("GetValue " + std::to_string(profile) + " " + Hex(id));
        if (auto f = failGet.find(id); f != failGet.end()) return f->second;
        auto it = values.find({profile, id});
        if (it == values.end()) return TARV_E_UNKNOWNITEM;
        out->CopyFrom(it->second);
        return 0;
    }
    TarvResult ReadValue(int32_t profile, uint32_t id, ITarvSerializable** out) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("ReadValue " + std::to_string(profile) + " " + Hex(id));
        if (auto f = failRead.find(id); f != failRead.end()) return f->second;
        auto it = values.find({profile, id});
        if (it == values.end()) return TARV_E_UNKNOWNITEM;
        *out = Clone(it->second);
        return *out != nullptr ? 0 : TARV_E_OUTOFMEMORY;
    }
    bool ProfileExists(int32_t profile) override {
        if (Poisoned()) return false;
        if (logCalls) Log("ProfileExists " + std::to_string(profile));
        return absentProfiles.count(profile) == 0;
    }
    TarvResult CopyProfile(int32_t profile, int32_t source) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("CopyProfile " + std::to_string(profile) + " " + std::to_string(source));
        return 0;
    }
    TarvResult RemoveProfile(int32_t profile) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("RemoveProfile " + std::to_string(profile));
        return 0;
    }
    // The profiles that hold values, ascending.
    std::vector<int32_t> Profiles() const {
        std::set<int32_t> p;
        for (auto& [key, v] : values) p.insert(key.first);
        return {p.begin(), p.end()};
    }
    uint32_t GetProfileCount() override {
        if (Poisoned()) return 0;
        return static_cast<uint32_t>(Profiles().size());
    }
    TarvResult GetProfiles(int32_t* buffer, uint32_t* count) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("GetProfiles");
        if (profilesResult < 0) return profilesResult;
        uint32_t n = 0;
        for (int32_t p : Profiles()) {
            if (n < *count) buffer[n++] = p;
        }
        *count = n;
        return 0;
    }
    TarvResult Commit() override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("Commit");
        return 0;
    }
    TarvResult Reload() override {
        if (Poisoned()) return TARV_E_FAIL;
        if (logCalls) Log("Reload");
        if (onReload) return onReload(*this);
        return reloadResult;
    }
    uint32_t GetItemCount(int32_t profile) override {
        if (Poisoned()) return 0;
        uint32_t n = 0;
        for (auto& [key, v] : values) n += key.first == profile;
        return n + extraCount;
    }
    TarvResult GetItemIds(int32_t profile, uint32_t* buffer, uint32_t* count) override {
        if (Poisoned()) return TARV_E_FAIL;
        if (itemIdsResult < 0) return itemIdsResult;
        uint32_t n = 0;
        for (auto& [key, v] : values) {
            if (key.first == profile && n < *count) buffer[n++] = key.second;
        }
        *count = n + claimExtra;  // a store that claims more than it wrote
        return 0;
    }

    void Put(int32_t profile, uint32_t id, ITarvSerializable* v) {
        ITarvSerializable*& slot = values[{profile, id}];
        if (slot != nullptr) slot->Release();
        slot = Clone(v);
    }
    template <class T>
    void PutValue(int32_t profile, uint32_t id, const T& value) {
        TarvLocalValue<T> v{value};
        Put(profile, id, &v);
    }
    void Log(std::string s) { calls.push_back(std::move(s)); }
    bool Poisoned() {
        if (poisoned) ++usedAfterRelease;
        return poisoned;
    }
    static std::string Hex(uint32_t id) {
        char b[16];
        snprintf(b, sizeof b, "%x", id);
        return b;
    }
    bool Called(const std::string& prefix) const {
        for (auto& c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void Clear() {
        for (auto& [k, v] : values) v->Release();
        values.clear();
    }

    int32_t refs = 1;
    bool poisoned = false;
    int32_t usedAfterRelease = 0;
    std::map<std::pair<int32_t, uint32_t>, ITarvSerializable*> values;
    std::map<uint32_t, TarvResult> failGet, failSet;
    std::set<int32_t> absentProfiles;
    std::map<uint32_t, TarvResult> failRead;
    TarvResult profilesResult = 0, reloadResult = 0;
    // A data-file store reads its file here: the values it then holds, and
    // the answer.
    std::function<TarvResult(FakeStore&)> onReload;
    TarvResult beginUpdateResult = 0, endUpdateResult = 0, itemIdsResult = 0;
    uint32_t extraCount = 0, claimExtra = 0;
    bool logCalls = true;  // a benchmark measures the module, not the log
    std::vector<std::string> calls;
};

// One answer of a query.
class FakeResult final : public IConfigResult {
public:
    FakeResult(ITarvSerializable* v, TarvResult s, int32_t* live) : live_(live) {
        value = v;
        status = s;
        ++*live_;
    }
    int32_t AddRef() override { return ++refs_; }
    int32_t Release() override {
        if (--refs_ == 0) {
            if (value != nullptr) value->Release();
            --*live_;
            delete this;
            return 0;
        }
        return refs_;
    }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }

private:
    int32_t refs_ = 1;
    int32_t* live_;
};

class FakeTransport final : public IConfigTransport {
public:
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    TarvResult BeginTransaction(int32_t profile, uint32_t* handle) override {
        calls.push_back("Begin " + std::to_string(profile));
        *handle = ++lastHandle;
        if (auto f = beginFailures.find(profile); f != beginFailures.end()) return f->second;
        return beginResult;
    }
    TarvResult CommitTransaction(uint32_t handle) override {
        calls.push_back("Commit " + std::to_string(handle));
        return 0;
    }
    TarvResult Write(uint32_t handle, int32_t profile, uint32_t id, ITarvSerializable* v,
                     ConfigResultList*) override {
        calls.push_back("Write " + std::to_string(handle) + " " + std::to_string(profile) + " " +
                        FakeStore::Hex(id));
        if (auto f = failWrite.find(id); f != failWrite.end()) return f->second;
        return 0;
    }
    // The answer of a query: a result per entry of `answers[id]`, each a value
    // made with the caller's creator and copied from the scripted one.
    struct Answer {
        TarvResult queryResult = 0;
        std::vector<std::pair<TarvResult, ITarvSerializable*>> results;
    };
    TarvResult Query(int32_t profile, uint32_t id, TarvCreator creator,
                     ConfigResultList* list) override {
        if (logCalls) {
            calls.push_back("Query " + std::to_string(profile) + " " + FakeStore::Hex(id));
        }
        if (onQuery) onQuery(id);
        auto it = answers.find(id);
        if (it == answers.end()) return TARV_E_UNKNOWNITEM;
        for (auto& [status, source] : it->second.results) {
            ITarvSerializable* v = creator();
            if (v == nullptr) continue;  // the caller's creator had no memory
            if (source != nullptr) v->CopyFrom(source);
            IConfigResult* r = new FakeResult(v, status, &liveResults);
            list->PushBack(&r);  // a list without room releases it
        }
        return it->second.queryResult;
    }

    int32_t refs = 1;
    uint32_t lastHandle = 0;
    TarvResult beginResult = 0;
    std::map<int32_t, TarvResult> beginFailures;  // by profile
    std::map<uint32_t, TarvResult> failWrite;     // by id
    int32_t liveResults = 0;
    std::map<uint32_t, Answer> answers;
    std::function<void(uint32_t)> onQuery;
    bool logCalls = true;
    std::vector<std::string> calls;
};

}  // namespace ctrlcfg::testing
