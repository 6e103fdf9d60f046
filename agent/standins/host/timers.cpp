// The stand-in's timer service: one-shot timers on a clock the tests move.
#include "host_state.h"

namespace standin {

namespace {

class Timer final : public Object<ITimer> {
public:
    Timer(State& s, uint32_t id) : Object(s, "ITimer " + Hex(id), false), id_(id) {}
    TarvResult Start(uint32_t milliseconds, ITarvTimerEvent* sink) override {
        if (s.Log("Timer.Start " + std::to_string(milliseconds))) return TARV_E_FAIL;
        if (sink == nullptr) return TARV_E_INVALIDARG;
        Disarm();
        sink->AddRef();
        s.With([&] {
            s.armed.push_back({s.now + milliseconds, this, id_, sink});
            return 0;
        });
        return 0;
    }
    TarvResult Stop(ITarvTimerEvent*) override {
        s.Log("Timer.Stop");
        Disarm();
        return 0;
    }

private:
    ~Timer() override { Disarm(); }
    void Disarm() {
        std::vector<ITarvTimerEvent*> sinks = s.With([&] {
            std::vector<ITarvTimerEvent*> out;
            for (auto it = s.armed.begin(); it != s.armed.end();) {
                if (it->timer == this) {
                    out.push_back(it->sink);
                    it = s.armed.erase(it);
                } else {
                    ++it;
                }
            }
            return out;
        });
        for (auto* sink : sinks) sink->Release();
    }
    uint32_t id_;
};

class TimerService final : public Object<ITimerService> {
public:
    explicit TimerService(State& s) : Object(s, "ITimerService", true) {}
    ITimer* CreateTimer(uint32_t timerId) override {
        if (s.Log("Timer.CreateTimer " + Hex(timerId))) return nullptr;
        return new Timer(s, timerId);
    }
};

}  // namespace

void InstallTimers(State& s) {
    s.Offer(ITimerService::kIid, new TimerService(s), ByQuery::No, COMPONENT_HOST_SERVICES);
    s.teardown.push_back([&s] {
        for (auto& armed : s.Take(s.armed)) armed.sink->Release();
    });
}

// ---- facade ---------------------------------------------------------------------

void ServiceHost::AdvanceTime(uint32_t milliseconds) {
    State& s = *state_;
    auto due = s.With([&] {
        s.now += milliseconds;
        std::vector<State::Armed> fired;
        for (auto it = s.armed.begin(); it != s.armed.end();) {
            if (it->due <= s.now) {
                fired.push_back(*it);
                it = s.armed.erase(it);
            } else {
                ++it;
            }
        }
        return fired;
    });
    for (auto& armed : due) {
        s.Log("Timer.Fire " + Hex(armed.id));
        armed.sink->OnTimer(armed.id);
        armed.sink->Release();
    }
}
int32_t ServiceHost::ArmedTimers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->armed.size()); });
}

}  // namespace standin
