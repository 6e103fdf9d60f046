// The stand-in's update manager: keeps one subscribed updatable object per
// component.
#include "host_state.h"

namespace standin {

namespace {

class UpdateManager final : public Object<IUpdateManager> {
public:
    explicit UpdateManager(State& s) : Object(s, "IUpdateManager", true) {}
    TarvResult Subscribe(uint32_t componentId, IUpdateable* updateable) override {
        s.Log("UpdateManager.Subscribe " + Hex(componentId) +
              (updateable != nullptr ? " updater " + Hex(updateable->GetId()) : " null"));
        return RegisterIn(s, s.updateables, componentId, updateable, 0);
    }
    TarvResult Unsubscribe(uint32_t componentId) override {
        s.Log("UpdateManager.Unsubscribe " + Hex(componentId));
        return UnregisterIn(s, s.updateables, componentId);
    }
};

}  // namespace

void InstallUpdateManager(State& s) {
    s.Offer(IUpdateManager::kIid, new UpdateManager(s), ByQuery::No, COMPONENT_HOST_SERVICES);
    s.teardown.push_back([&s] {
        for (auto& [component, u] : s.updateables) u->Release();
    });
}

// ---- facade ---------------------------------------------------------------------

IUpdateable* ServiceHost::Subscribed(uint32_t componentId) const {
    return state_->With([&]() -> IUpdateable* {
        auto it = state_->updateables.find(componentId);
        return it == state_->updateables.end() ? nullptr : it->second;
    });
}

}  // namespace standin
