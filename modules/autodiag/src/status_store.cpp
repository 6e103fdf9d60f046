#include "status_store.h"

#include <cmath>

namespace autodiag {

bool CDiagnosticStatusStore::Find(uint32_t itemId, StatusEntry* out) const {
    auto it = entries_.find(itemId);
    if (it == entries_.end()) {
        return false;
    }
    if (out != nullptr) {
        *out = it->second;
    }
    return true;
}

bool CDiagnosticStatusStore::Store(const StatusEntry& entry) {
    auto it = entries_.find(entry.itemId);
    if (it != entries_.end() && it->second.errorId == entry.errorId) {
        return false;
    }
    // Both slots first: a failed insertion leaves everything as it was.
    double& newSlot = groupHealth_[entry.groupId];
    if (it == entries_.end()) {
        it = entries_.emplace(entry.itemId, entry).first;
    } else {
        // The group the item left must not keep subtracting its old percent.
        auto old = groupHealth_.find(it->second.groupId);
        if (old != groupHealth_.end()) {
            old->second = kStale;
        }
        it->second = entry;
    }
    newSlot = kStale;
    globalHealth_ = kStale;
    ++sequence_;
    return true;
}

template <class Keep>
double CDiagnosticStatusStore::Health(Keep keep) const {
    double health = 100.0;
    for (const auto& [id, entry] : entries_) {
        if (keep(entry)) {
            health -= entry.percent;
        }
    }
    // A negative weight must not lift the figure above 100, nor opposite
    // infinite weights leave it undefined.
    if (std::isnan(health) || health < 0.0) {
        return 0.0;
    }
    return health > 100.0 ? 100.0 : health;
}

double CDiagnosticStatusStore::GlobalHealth() {
    if (globalHealth_ == kStale) {
        globalHealth_ = Health([](const StatusEntry&) { return true; });
    }
    return globalHealth_;
}

double CDiagnosticStatusStore::GroupHealth(uint32_t groupId) {
    auto slot = groupHealth_.find(groupId);
    if (slot == groupHealth_.end()) {
        return kStale;
    }
    if (slot->second == kStale) {
        slot->second = Health([groupId](const StatusEntry& e) { return e.groupId == groupId; });
    }
    return slot->second;
}

}  // namespace autodiag
