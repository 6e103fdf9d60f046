// The stand-in's update manager: keeps one subscribed updatable object per
// component.
#include <tarv/framework/list.h>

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
        for (auto& [component, u] : s.Take(s.updateables)) u->Release();
    });
}

// ---- facade ---------------------------------------------------------------------

IUpdateable* ServiceHost::Subscribed(uint32_t componentId) const {
    return state_->With([&]() -> IUpdateable* {
        auto it = state_->updateables.find(componentId);
        return it == state_->updateables.end() ? nullptr : it->second;
    });
}

ServiceHost::Delivery ServiceHost::DeliverFile(uint32_t componentId, const std::u16string& path) {
    State& s = *state_;
    Delivery d;
    IUpdateable* updatable = s.With([&]() -> IUpdateable* {
        auto it = s.updateables.find(componentId);
        if (it == s.updateables.end()) return nullptr;
        it->second->AddRef();
        return it->second;
    });
    s.Log("Update.Deliver " + Hex(componentId));
    if (updatable == nullptr) return d;
    TarvPtr<IUpdateable> held(updatable);
    d.accepted = updatable->Accepts(componentId, 1) == 0;
    // The file subscription it offers (each handed over with a reference).
    TarvPtr<IUpdateFileSubscription> subscription;
    {
        Tarv::List<ITarvInterface*> list;
        if (updatable->GetSubscriptions(&list) >= 0) {
            auto* it = list.Begin();
            if (it != nullptr && !it->IsEnd() && *it->Get() != nullptr) {
                ITarvInterface* given = *it->Get();
                subscription = TarvQuery<IUpdateFileSubscription>(given);
                given->Release();
            }
            if (it != nullptr) it->Release();
        }
    }
    TarvPtr<IUpdateMaster> master = TarvQuery<IUpdateMaster>(updatable);
    if (!subscription || !master) return d;
    d.subscriptionId = subscription->GetSubscriptionId();
    d.fileName = subscription->GetFileName() ? subscription->GetFileName() : u"";
    d.result = master->ApplyUpdate(d.subscriptionId, path.c_str(), &d.out);
    s.Log("Update.ApplyUpdate " + Hex(d.subscriptionId) + " -> " + Hex(static_cast<uint32_t>(d.result)));
    master->GetVersion(d.subscriptionId, d.version, &d.time);
    return d;
}

}  // namespace standin
