// The module's use of the transport: the first answer of a query, as this
// module reads the host's items (the query and its first result must both
// succeed and carry a value), and a begun transaction committed on every
// way out.
#pragma once

#include <utility>

#include <tarv/framework/config.h>
#include <tarv/framework/configurable.h>
#include <tarv/framework/list.h>

namespace ctrlcfg {

// Calls take(value) with the first result's value; every result is released
// afterwards, also when take raises. Answers whether take was called.
template <class Take>
bool QueryFirstValue(IConfigTransport* transport, int32_t profile, uint32_t itemId,
                     TarvCreator creator, Take&& take) {
    if (transport == nullptr) {
        return false;
    }
    Tarv::ListInPlace<IConfigResult*, 1> results;
    bool taken = false;
    if (transport->Query(profile, itemId, creator, &results) >= 0) {
        IConfigResult** front = results.Front();
        if (front != nullptr && *front != nullptr && (*front)->status >= 0 &&
            (*front)->value != nullptr) {
            try {
                take((*front)->value);
            } catch (...) {
                TarvReleaseConfigResults(results);
                throw;
            }
            taken = true;
        }
    }
    TarvReleaseConfigResults(results);
    return taken;
}

// A transaction the transport began: committed once, by Commit or when the
// holder goes (an allocation failure on the way included).
class CommittedTransaction {
public:
    CommittedTransaction(IConfigTransport* transport, uint32_t handle) : transport_(transport), handle_(handle) {}
    CommittedTransaction(const CommittedTransaction&) = delete;
    CommittedTransaction& operator=(const CommittedTransaction&) = delete;
    ~CommittedTransaction() { Commit(); }

    // The commit's answer; 0 once committed before.
    TarvResult Commit() {
        IConfigTransport* transport = std::exchange(transport_, nullptr);
        return transport != nullptr ? transport->CommitTransaction(handle_) : 0;
    }

private:
    IConfigTransport* transport_;
    uint32_t handle_;
};

// Runs an action when the holder goes, unless it was dismissed: what must be
// undone however a step ends. The action must not raise.
template <class F>
class OnExit {
public:
    explicit OnExit(F action) : action_(std::move(action)) {}
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    ~OnExit() {
        if (armed_) {
            action_();
        }
    }
    void Dismiss() { armed_ = false; }

private:
    F action_;
    bool armed_ = true;
};

}  // namespace ctrlcfg
