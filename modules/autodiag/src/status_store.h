// CDiagnosticStatusStore: the last known status of every diagnostic item,
// the health figures computed from it and the sequence number of its
// changes. Used only under the diagnostic manager's main lock.
#pragma once

#include <cstdint>
#include <map>

#include <tarv/autodiag/diagnostic_manager.h>

namespace autodiag {

using StatusEntry = DiagnosticStatusEntry;

class CDiagnosticStatusStore {
public:
    static constexpr double kStale = -1.0;

    explicit CDiagnosticStatusStore(uint32_t sequence) : sequence_(sequence) {}

    bool Find(uint32_t itemId, StatusEntry* out) const;
    // Replaces the stored entry unless it has the same error id; true when
    // it did. May throw std::bad_alloc, leaving the store as it was.
    bool Store(const StatusEntry& entry);
    // In [0, 100].
    double GlobalHealth();
    // In [0, 100]; kStale when no entry of the group was ever stored.
    double GroupHealth(uint32_t groupId);
    uint32_t Sequence() const { return sequence_; }
    // Ascending item id.
    const std::map<uint32_t, StatusEntry>& Entries() const { return entries_; }

private:
    template <class Keep>
    double Health(Keep keep) const;

    std::map<uint32_t, StatusEntry> entries_;
    std::map<uint32_t, double> groupHealth_;
    double globalHealth_ = kStale;
    uint32_t sequence_;
};

}  // namespace autodiag
