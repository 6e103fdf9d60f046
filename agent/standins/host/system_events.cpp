// The stand-in's system-event service: registrations that hold the guests'
// handlers by event id, and the firing of an event.
#include <algorithm>

#include "host_state.h"

namespace standin {

namespace {

class Registration final : public ISystemEventRegistration, public Tracked {
public:
    explicit Registration(State& state) : s(state) {
        name = "ISystemEventRegistration";
        service = false;
        s.With([&] { return s.live.insert(this); });
    }
    ~Registration() {
        s.With([&] { return s.live.erase(this); });
    }
    bool Register(uint32_t eventId, ITarvSystemEventHandler* handler) override {
        if (s.Log("SystemEvents.Register " + std::to_string(eventId))) return false;
        if (handler == nullptr || !s.With([&] { return s.registerAnswer; })) return false;
        s.With([&] {
            s.handlers.emplace_back(eventId, handler);
            return 0;
        });
        return true;
    }
    bool Unregister(uint32_t eventId, ITarvSystemEventHandler* handler) override {
        s.Log("SystemEvents.Unregister " + std::to_string(eventId));
        return s.With([&] {
            auto it = std::find(s.handlers.begin(), s.handlers.end(),
                                std::make_pair(eventId, handler));
            if (it == s.handlers.end()) return false;
            s.handlers.erase(it);
            return true;
        });
    }
    int32_t Count() const override { return 1; }

private:
    State& s;
};

class SystemEventService final : public Object<ISystemEventService> {
public:
    explicit SystemEventService(State& s) : Object(s, "ISystemEventService", true) {}
    ISystemEventRegistration* CreateRegistration() override {
        if (s.Log("SystemEvents.CreateRegistration")) return nullptr;
        if (s.With([&] { return s.nullRegistration; })) return nullptr;
        return new Registration(s);
    }
    void ReleaseRegistration(ISystemEventRegistration* registration) override {
        s.Log("SystemEvents.ReleaseRegistration");
        delete static_cast<Registration*>(registration);
    }
};

}  // namespace

void InstallSystemEvents(State& s) {
    // The handlers have no count: nothing to give back at the host's end.
    s.Offer(ISystemEventService::kIid, new SystemEventService(s), ByQuery::No,
            COMPONENT_SYSTEM_EVENTS);
}

// ---- facade ---------------------------------------------------------------------

void ServiceHost::SetNullRegistration(bool null) {
    state_->With([&] { return state_->nullRegistration = null; });
}
void ServiceHost::SetRegisterAnswer(bool answer) {
    state_->With([&] { return state_->registerAnswer = answer; });
}

void ServiceHost::FireSystemEvent(uint32_t eventId) {
    auto handlers = state_->With([&] { return state_->handlers; });
    for (auto& [id, handler] : handlers) {
        if (id == eventId) handler->OnSystemEvent(eventId);
    }
}

int32_t ServiceHost::SystemEventHandlers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->handlers.size()); });
}

}  // namespace standin
