// What the stand-in host's service files share: the state behind the
// facade, the accounting of what the host hands out, the counted object
// every service derives from, and the table of services the host object
// answers from. Internal to the stand-in.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <tarv/agent/events.h>
#include <tarv/agent/host.h>
#include <tarv/agent/notification.h>
#include <tarv/agent/update.h>
#include <tarv/framework/config.h>
#include <tarv/framework/list.h>
#include <tarv/standins/service_host.h>

namespace standin {

inline std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

struct IidKey {
    uint32_t component;
    TarvIid iid;
    bool operator<(const IidKey& o) const {
        return std::tie(component, iid.w0, iid.w1, iid.w2, iid.w3) <
               std::tie(o.component, o.iid.w0, o.iid.w1, o.iid.w2, o.iid.w3);
    }
};

// The ids a guest's object pushes into a list the host gives it.
inline std::vector<uint32_t> Ids(const std::function<TarvResult(IList<uint32_t>*)>& fill) {
    Tarv::ListInPlace<uint32_t, 1> list;
    std::vector<uint32_t> out;
    if (fill(&list) < 0) {
        return out;
    }
    IList<uint32_t>::IListIterator* it = list.Begin();
    ReleaseListIterator<uint32_t> hold(it);
    for (; it != nullptr && !it->IsEnd(); it->Next()) {
        out.push_back(*it->Get());
    }
    return out;
}

// ---- object accounting ------------------------------------------------------

struct Tracked {
    std::string name;
    bool service;  // held by the host for its whole life: balanced at count 1
    virtual int32_t Count() const = 0;

protected:
    ~Tracked() = default;
};

// How the host object answers for a service.
enum class ByQuery { No, WhenOffered };

struct ServiceHost::State {
    mutable std::mutex lock;
    std::vector<std::string> calls;
    std::set<Tracked*> live;
    // Failure injection over the calls logged: the n-th from when it was
    // armed, or the next ones whose line starts with a prefix.
    uint64_t callsLogged = 0;
    uint64_t failAtCall = 0;
    std::vector<std::pair<std::string, uint32_t>> failPrefixes;
    // Calls held once logged, by the prefix of their line, until released.
    std::vector<std::string> holdPrefixes;
    uint64_t holdRelease = 0;
    int32_t heldCalls = 0;
    std::condition_variable heldReleased;

    // ---- the host object's answers
    std::map<IidKey, Answer> serviceAnswers;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> offered;

    // ---- configuration
    TarvResult registerConfigurableResult = 0;
    TarvResult registerConcernedResult = 0;
    std::map<std::pair<int32_t, uint32_t>, ITarvSerializable*> values;
    std::map<uint32_t, IConfigurable*> configurables;     // by component
    std::map<uint32_t, IItemConfigConcerned*> watchers;   // by component
    std::vector<IConfigurable*> registered;               // through the registry
    std::map<IConfigurable*, std::vector<uint32_t>> addedItems;
    uint32_t nextBatch = 0;
    std::map<uint32_t, std::vector<std::tuple<int32_t, uint32_t, ITarvSerializable*>>> batches;

    // ---- notifications
    std::vector<INotificationConsumer*> consumers;
    std::vector<INotificationProvider*> providers;
    std::vector<uint32_t> sent;
    std::vector<ServiceHost::SentNotification> sentRecords;
    bool blockInGetId = false;
    uint64_t unblockGeneration = 0;
    int32_t blockedInGetId = 0;
    int32_t idReads = 0;
    std::condition_variable unblocked;

    // ---- system events
    bool nullRegistration = false;
    bool registerAnswer = true;
    std::vector<std::pair<uint32_t, ITarvSystemEventHandler*>> handlers;

    // ---- timers
    uint64_t now = 0;
    struct Armed {
        uint64_t due;
        ITimer* timer;
        uint32_t id;
        ITarvTimerEvent* sink;
    };
    std::vector<Armed> armed;
    // Callbacks running now (their timer, their thread); a timer's Stop on
    // another thread waits for its running callbacks, as a host's may.
    std::vector<std::pair<const ITimer*, std::thread::id>> firing;
    int32_t stopsWaiting = 0;
    uint64_t stopsLetGo = 0;
    std::condition_variable callbackEnded;

    // ---- resources and XML
    std::map<std::u16string, std::u16string> resources;
    IXmlService* (*newXml)(State&) = nullptr;
    int32_t xmlLive = 0;

    // ---- diagnostic providers (diagnostics.cpp)
    struct CheckAnswer {
        int32_t result;
        int32_t error;
        int32_t extended;
    };
    std::map<uint32_t, std::vector<CheckAnswer>> checkAnswers;  // by item; the last repeats
    std::map<uint32_t, uint32_t> checksMade;                    // by item
    std::set<uint32_t> blockedItems;
    uint64_t checkGeneration = 0;
    int32_t blockedChecks = 0;
    std::condition_variable checksReleased;
    std::function<void(uint32_t)> onCheck;

    // ---- component query
    std::set<std::u16string> presentComponents;

    // ---- update manager
    std::map<uint32_t, IUpdateable*> updateables;  // subscribed, by component

    // The configuration data file the data-file store reads at Reload.
    std::u16string dataFilePath;

    // ---- the services, as the host object finds them
    struct Service {
        TarvIid iid;
        ITarvInterface* object;  // the host's own reference, released at its end
        ByQuery byQuery;         // answered by the host's QueryInterface while offered
        uint32_t component;      // answered by GetService(component, iid); 0: not
    };
    std::vector<Service> services;
    // What each service gives back of the guests' objects at the host's end,
    // in the order the services were set up.
    std::vector<std::function<void()>> teardown;
    ITarvHost* host = nullptr;

    void Offer(const TarvIid& iid, ITarvInterface* object, ByQuery byQuery, uint32_t component) {
        services.push_back({iid, object, byQuery, component});
    }
    // Logs the call; true when this call is to fail (the caller answers as a
    // failing host would: a negative result, no object, false).
    // A call whose line starts with a held prefix waits here, after it is
    // logged, until the test releases the held calls.
    bool Log(std::string line) {
        std::unique_lock<std::mutex> guard(lock);
        bool fail = ++callsLogged == failAtCall;
        for (auto it = failPrefixes.begin(); !fail && it != failPrefixes.end(); ++it) {
            if (line.rfind(it->first, 0) == 0) {
                fail = true;
                if (--it->second == 0) failPrefixes.erase(it);
                break;
            }
        }
        bool hold = false;
        for (const std::string& prefix : holdPrefixes) hold = hold || line.rfind(prefix, 0) == 0;
        calls.push_back(fail ? std::move(line) + " [failed]" : std::move(line));
        if (hold) {
            const uint64_t release = holdRelease;
            ++heldCalls;
            heldReleased.notify_all();
            heldReleased.wait(guard, [&] { return holdRelease != release; });
            --heldCalls;
        }
        return fail;
    }
    template <class F>
    auto With(F f) {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
    // Empties a registration list under the lock and hands over what it held,
    // for the host's end: the releases then run outside the lock, since the
    // last one may end a guest that waits for a thread still calling in.
    template <class C>
    C Take(C& held) {
        return With([&] { return std::exchange(held, C{}); });
    }
};

using State = ServiceHost::State;

// A counted host object implementing interface I.
template <class I>
class Object : public I, public Tracked {
public:
    Object(State& state, std::string objectName, bool isService) : s(state) {
        name = std::move(objectName);
        service = isService;
        s.With([&] { return s.live.insert(this); });
    }
    int32_t AddRef() override { return count.Increment(); }
    int32_t Release() override {
        const int32_t left = count.Decrement();
        if (left == 0) {
            delete this;
        }
        return left;
    }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (!(iid == I::kIid)) {
            return TARV_E_NOINTERFACE;
        }
        return TarvQueryAnswer(this, true, static_cast<I*>(this), out, static_cast<I*>(this));
    }
    int32_t Count() const override { return count.Value(); }

protected:
    virtual ~Object() {
        s.With([&] { return s.live.erase(this); });
    }
    State& s;
    TarvRefCount count;
};

// Registers `item` for the component in `table` (replacing and releasing an
// earlier one) unless `result` says the host refuses.
template <class T>
TarvResult RegisterIn(State& s, std::map<uint32_t, T*>& table, uint32_t componentId, T* item,
                      TarvResult result) {
    if (item == nullptr) return TARV_E_INVALIDARG;
    if (result != 0) return result;
    item->AddRef();
    T* old = s.With([&] { return std::exchange(table[componentId], item); });
    if (old) old->Release();
    return 0;
}

template <class T>
TarvResult UnregisterIn(State& s, std::map<uint32_t, T*>& table, uint32_t componentId) {
    T* old = s.With([&]() -> T* {
        auto it = table.find(componentId);
        if (it == table.end()) return nullptr;
        T* item = it->second;
        table.erase(it);
        return item;
    });
    if (old == nullptr) return TARV_E_FAIL;
    old->Release();
    return 0;
}

// ---- the services -------------------------------------------------------------
// Each file makes its service's objects, offers them (State::Offer) and
// leaves its teardown; the host object runs these in this order.
void InstallConfiguration(State& s);   // configuration.cpp
void InstallNotifications(State& s);   // notifications.cpp
void InstallSystemEvents(State& s);    // system_events.cpp
void InstallTimers(State& s);          // timers.cpp
void InstallResources(State& s);       // resources.cpp
void InstallUpdateManager(State& s);   // update_manager.cpp
void InstallComponentQuery(State& s);  // component_query.cpp
void InstallXml(State& s);             // xml_service.cpp
void InstallDiagnostics(State& s);     // diagnostics.cpp

}  // namespace standin
