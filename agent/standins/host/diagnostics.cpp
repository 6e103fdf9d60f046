// The stand-in's diagnostic providers: one IDiagnostic per provider
// component of the agent's modules, served by GetService(component,
// IDiagnostic). What each item's check answers is scripted; a check can be
// held on a latch or run a test's callback on the checking thread.
#include <algorithm>

#include <tarv/agent/diagnostic.h>
#include <tarv/autodiag/item_table.h>

#include "host_state.h"

namespace standin {

namespace {

struct ProviderRow {
    uint32_t component;
    std::vector<uint32_t> items;
};

// The provider modules of the autodiagnostic module's item table, in the
// order of their first item, each with its items by id.
const std::vector<ProviderRow>& Providers() {
    static const std::vector<ProviderRow> providers = [] {
        std::vector<ProviderRow> out;
        for (uint32_t id = 1; id <= autodiag::kLastItemId; ++id) {
            const autodiag::ItemRow* row = autodiag::FindItem(id);
            if (row == nullptr || row->provider == autodiag::kOwnProvider) continue;
            auto it = std::find_if(out.begin(), out.end(),
                                   [&](const ProviderRow& p) { return p.component == row->provider; });
            if (it == out.end()) it = out.insert(out.end(), ProviderRow{row->provider, {}});
            it->items.push_back(id);
        }
        return out;
    }();
    return providers;
}

class Provider final : public Object<IDiagnostic> {
public:
    Provider(State& s, const ProviderRow& row)
        : Object(s, "IDiagnostic " + Hex(row.component), true), row_(row) {}

    int32_t GetItems(const uint32_t** items, uint16_t* count) override {
        if (s.Log("Diagnostic.GetItems " + Hex(row_.component))) return 0;
        if (items == nullptr || count == nullptr) return 0;
        *items = row_.items.data();
        *count = static_cast<uint16_t>(row_.items.size());
        return 1;
    }
    void Reserved4(uint32_t) override {}
    int32_t Check(uint32_t itemId, int32_t pair[2]) override {
        const bool fail = s.Log("Diagnostic.Check " + std::to_string(itemId));
        std::function<void(uint32_t)> callback;
        State::CheckAnswer answer{1, 1, 0};
        {
            std::unique_lock<std::mutex> guard(s.lock);
            const uint32_t made = s.checksMade[itemId]++;
            auto it = s.checkAnswers.find(itemId);
            if (it != s.checkAnswers.end() && !it->second.empty()) {
                answer = it->second[std::min<size_t>(made, it->second.size() - 1)];
            }
            callback = s.onCheck;
            if (s.blockedItems.count(itemId)) {
                const uint64_t generation = s.checkGeneration;
                ++s.blockedChecks;
                s.checksReleased.notify_all();
                s.checksReleased.wait(guard, [&] { return s.checkGeneration != generation; });
                --s.blockedChecks;
            }
        }
        if (callback) callback(itemId);
        if (fail) return 0;
        if (pair != nullptr && answer.result != 0) {
            pair[0] = answer.error;
            pair[1] = answer.extended;
        }
        return answer.result;
    }
    void* DeletingDestructor(uint32_t flags) override {
        this->~Provider();
        if (flags & 1) ::operator delete(this);
        return this;
    }

private:
    const ProviderRow& row_;
};

}  // namespace

void InstallDiagnostics(State& s) {
    for (const ProviderRow& row : Providers()) {
        s.Offer(IDiagnostic::kIid, new Provider(s, row), ByQuery::No, row.component);
    }
}

// ---- facade ---------------------------------------------------------------------

void ServiceHost::SetCheckAnswers(uint32_t itemId, const std::vector<CheckAnswer>& answers) {
    state_->With([&] {
        auto& slot = state_->checkAnswers[itemId];
        slot.clear();
        for (const CheckAnswer& a : answers) slot.push_back({a.result, a.error, a.extended});
        state_->checksMade[itemId] = 0;
        return 0;
    });
}
uint32_t ServiceHost::ChecksOf(uint32_t itemId) const {
    return state_->With([&] {
        auto it = state_->checksMade.find(itemId);
        return it == state_->checksMade.end() ? 0u : it->second;
    });
}
void ServiceHost::BlockChecks(uint32_t itemId, bool block) {
    state_->With([&] {
        if (block) state_->blockedItems.insert(itemId);
        else state_->blockedItems.erase(itemId);
        return 0;
    });
}
void ServiceHost::ReleaseChecks() {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->checkGeneration;
    state_->checksReleased.notify_all();
}
int32_t ServiceHost::BlockedChecks() const {
    return state_->With([&] { return state_->blockedChecks; });
}
void ServiceHost::OnCheck(std::function<void(uint32_t itemId)> callback) {
    state_->With([&] {
        state_->onCheck = std::move(callback);
        return 0;
    });
}

}  // namespace standin
