// The stand-in's timer service: one-shot timers on a clock the tests move.
#include <algorithm>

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
        AwaitRunningCallbacks();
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
    // Callbacks of this timer running on other threads end first (unless a
    // test lets the waits go).
    void AwaitRunningCallbacks() {
        std::unique_lock<std::mutex> guard(s.lock);
        const uint64_t letGo = s.stopsLetGo;
        auto running = [&] {
            for (const auto& [timer, thread] : s.firing) {
                if (timer == this && thread != std::this_thread::get_id()) return true;
            }
            return false;
        };
        if (!running()) return;
        ++s.stopsWaiting;
        s.callbackEnded.notify_all();
        s.callbackEnded.wait(guard, [&] { return !running() || s.stopsLetGo != letGo; });
        --s.stopsWaiting;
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
        const std::pair<const ITimer*, std::thread::id> running{armed.timer, std::this_thread::get_id()};
        s.With([&] {
            s.firing.push_back(running);
            return 0;
        });
        s.Log("Timer.Fire " + Hex(armed.id));
        armed.sink->OnTimer(armed.id);
        armed.sink->Release();
        std::lock_guard<std::mutex> guard(s.lock);
        s.firing.erase(std::find(s.firing.begin(), s.firing.end(), running));
        s.callbackEnded.notify_all();
    }
}
int32_t ServiceHost::ArmedTimers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->armed.size()); });
}
int32_t ServiceHost::TimerStopsWaiting() const {
    return state_->With([&] { return state_->stopsWaiting; });
}
void ServiceHost::LetTimerStopsGo() {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->stopsLetGo;
    state_->callbackEnded.notify_all();
}

}  // namespace standin
