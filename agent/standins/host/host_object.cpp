// The stand-in host object a guest is given (ITarvHost): its QueryInterface
// and GetService answer from the services the service files set up; the
// start-up information; the facade's call log, answers and balance.
#include <algorithm>

#include <tarv/agent/diagnostic.h>
#include <tarv/agent/component_query.h>
#include <tarv/agent/host_init.h>
#include <tarv/framework/factory.h>

#include "host_state.h"

namespace standin {

std::string IidName(const TarvIid& iid) {
    static const std::pair<TarvIid, const char*> kNames[] = {
        {ITarvInterface::kIid, "ITarvInterface"},
        {ITarvHost::kIid, "ITarvHost"},
        {IConfigService::kIid, "IConfigService"},
        {IConfigSubscription::kIid, "IConfigSubscription"},
        {IConfigTransport::kIid, "IConfigTransport"},
        {IConfigRegistry::kIid, "IConfigRegistry"},
        {IConfigStore::kIid, "IConfigStore"},
        {IConfigurable::kIid, "IConfigurable"},
        {IResourceProvider::kIid, "IResourceProvider"},
        {IXmlService::kIid, "IXmlService"},
        {INotificationService::kIid, "INotificationService"},
        {ISystemEventService::kIid, "ISystemEventService"},
        {ITimerService::kIid, "ITimerService"},
        {IUpdateManager::kIid, "IUpdateManager"},
        {IHostInitInfo::kIid, "IHostInitInfo"},
        {IComponentQuery::kIid, "IComponentQuery"},
        {IDiagnostic::kIid, "IDiagnostic"},
    };
    for (const auto& [id, name] : kNames) {
        if (id == iid) {
            return name;
        }
    }
    return Hex(iid.w0) + "-" + Hex(iid.w1) + "-" + Hex(iid.w2) + "-" + Hex(iid.w3);
}

namespace {

// The services the host offers, set up in this order. A new service is a
// file of its own whose installer is named here (and in host_state.h).
constexpr void (*kServices[])(State&) = {
    InstallConfiguration, InstallNotifications, InstallSystemEvents, InstallTimers,
    InstallResources,     InstallUpdateManager, InstallXml,          InstallDiagnostics,
    InstallComponentQuery,
};

// The start-up information: a distinct value in every slot, so that a
// caller that reads the wrong slot shows.
struct InitInfo final : IHostInitInfo {
    uint32_t GetEdition() override { return 0x1000u; }
    void GetWordsA(uint32_t* a, uint32_t* b) override {
        if (a) *a = 0x1011u;
        if (b) *b = 0x1012u;
    }
    void GetWordsB(uint32_t* a, uint32_t* b) override {
        if (a) *a = 0x1021u;
        if (b) *b = 0x1022u;
    }
    void GetRecord(uint8_t record[8]) override {
        for (int i = 0; i < 8; ++i) record[i] = static_cast<uint8_t>(i == 4 ? 1 : 0xA0 + i);
    }
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    uint32_t GetValue9() override { return 0x1090u; }
    uint32_t GetValue10() override { return 0x10A0u; }
};

class HostObject final : public Object<ITarvHost> {
public:
    explicit HostObject(State& s) : Object(s, "ITarvHost", true) {}
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (s.Log("Host.QueryInterface " + IidName(iid))) return TARV_E_NOINTERFACE;
        ITarvInterface* object = nullptr;
        const bool offered =
            s.With([&] { return s.offered.count({iid.w0, iid.w1, iid.w2, iid.w3}) > 0; });
        if (iid == IXmlService::kIid && offered && s.newXml != nullptr) {
            // Not counted: a new parser for each query, ended by its Release.
            if (out == nullptr) return TARV_E_INVALIDARG;
            *out = s.newXml(s);
            return 0;
        }
        if (iid == IHostInitInfo::kIid && offered) {
            // Not counted: handed out as it is.
            if (out == nullptr) return TARV_E_INVALIDARG;
            *out = static_cast<IHostInitInfo*>(&initInfo_);
            return 0;
        }
        if (iid == ITarvHost::kIid) {
            object = this;
        } else if (offered) {
            object = Find(iid, [](const State::Service& service) {
                return service.byQuery == ByQuery::WhenOffered;
            });
        }
        if (object == nullptr) return TARV_E_NOINTERFACE;
        return TarvQueryAnswer(object, true, object, out, object);
    }
    TarvResult GetService(uint32_t componentId, TarvIid iid, void** out) override {
        const bool fail = s.Log("Host.GetService " + Hex(componentId) + " " + IidName(iid));
        if (out == nullptr) return TARV_E_INVALIDARG;
        if (fail) {
            *out = nullptr;
            return TARV_E_FAIL;
        }
        ITarvInterface* object = Find(iid, [&](const State::Service& service) {
            return service.component != 0 && service.component == componentId;
        });
        *out = nullptr;
        if (object == nullptr) return TARV_E_NOINTERFACE;
        const Answer answer = s.With([&] {
            auto it = s.serviceAnswers.find({componentId, iid});
            return it == s.serviceAnswers.end() ? Answer::Normal : it->second;
        });
        switch (answer) {
            case Answer::Failure:
                return TARV_E_FAIL;
            case Answer::ZeroNull:
                return 0;
            case Answer::Normal:
            case Answer::PositiveWithObject:
                object->AddRef();
                *out = object;
                return answer == Answer::Normal ? 0 : 1;
        }
        return TARV_E_FAIL;
    }

private:
    // The services are fixed once the host is made: read without the lock.
    template <class Reached>
    ITarvInterface* Find(const TarvIid& iid, Reached reached) const {
        for (const State::Service& service : s.services) {
            if (service.iid == iid && reached(service)) return service.object;
        }
        return nullptr;
    }

    InitInfo initInfo_;
};

}  // namespace

// ---- facade ---------------------------------------------------------------------

ServiceHost::ServiceHost() : state_(new State) {
    State& s = *state_;
    TarvRegisterFrameworkTypes();  // the types whose values the store copies
    for (const TarvIid& iid : {IConfigService::kIid, IConfigSubscription::kIid,
                               IConfigTransport::kIid, IHostInitInfo::kIid}) {
        s.offered.insert({iid.w0, iid.w1, iid.w2, iid.w3});
    }
    for (auto install : kServices) install(s);
    s.host = new HostObject(s);
}

ServiceHost::~ServiceHost() {
    State& s = *state_;
    ReleaseHeldCalls();
    LetTimerStopsGo();
    ClearValues();
    for (auto& giveBack : s.teardown) giveBack();
    for (State::Service& service : s.services) service.object->Release();
    s.host->Release();
}

ITarvHost* ServiceHost::Host() { return state_->host; }

void ServiceHost::HoldCalls(const std::string& prefix, bool hold) {
    state_->With([&] {
        auto& prefixes = state_->holdPrefixes;
        prefixes.erase(std::remove(prefixes.begin(), prefixes.end(), prefix), prefixes.end());
        if (hold) prefixes.push_back(prefix);
        return 0;
    });
}
void ServiceHost::ReleaseHeldCalls() {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->holdRelease;
    state_->heldReleased.notify_all();
}
int32_t ServiceHost::HeldCalls() const {
    return state_->With([&] { return state_->heldCalls; });
}

std::vector<std::string> ServiceHost::Calls() const {
    return state_->With([&] { return state_->calls; });
}
void ServiceHost::ClearCalls() {
    state_->With([&] {
        state_->calls.clear();
        return 0;
    });
}

void ServiceHost::SetServiceAnswer(uint32_t componentId, const TarvIid& iid, Answer answer) {
    state_->With([&] { return state_->serviceAnswers[{componentId, iid}] = answer; });
}
void ServiceHost::OfferInterface(const TarvIid& iid, bool offered) {
    state_->With([&] {
        if (offered) state_->offered.insert({iid.w0, iid.w1, iid.w2, iid.w3});
        else state_->offered.erase({iid.w0, iid.w1, iid.w2, iid.w3});
        return 0;
    });
}
void ServiceHost::FailNthCall(uint32_t n) {
    state_->With([&] { return state_->failAtCall = n ? state_->callsLogged + n : 0; });
}
void ServiceHost::FailCalls(const std::string& prefix, uint32_t times) {
    state_->With([&] {
        state_->failPrefixes.emplace_back(prefix, times);
        return 0;
    });
}
uint64_t ServiceHost::CallsMade() const {
    return state_->With([&] { return state_->callsLogged; });
}

std::vector<std::string> ServiceHost::Unbalanced() const {
    State& s = *state_;
    return s.With([&] {
        std::vector<std::string> out;
        for (Tracked* t : s.live) {
            if (t->service && t->Count() != 1) {
                out.push_back(t->name + " count " + std::to_string(t->Count()));
            } else if (!t->service) {
                out.push_back(t->name + " still alive (count " + std::to_string(t->Count()) + ")");
            }
        }
        auto held = [&](size_t n, const char* what) {
            if (n) out.push_back(std::to_string(n) + " " + what + " still registered");
        };
        held(s.consumers.size(), "consumers");
        held(s.providers.size(), "providers");
        held(s.handlers.size(), "system-event handlers");
        held(s.configurables.size() + s.registered.size(), "configurables");
        held(s.watchers.size(), "watchers");
        held(s.updateables.size(), "update subscriptions");
        held(s.armed.size(), "armed timers");
        return out;
    });
}

}  // namespace standin
