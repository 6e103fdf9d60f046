// The first answer of a transport query, as this module reads the host's
// items: the query and its first result must both succeed and carry a value.
#pragma once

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

}  // namespace ctrlcfg
