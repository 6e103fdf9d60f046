#include "config_read.h"

#include <tarv/framework/configurable.h>

namespace autodiag {

TarvPtr<ITarvSerializable> QueryFirstValue(IConfigTransport* transport, int32_t profile,
                                           uint32_t itemId, TarvCreator creator) {
    TarvPtr<ITarvSerializable> value;
    if (transport == nullptr) return value;
    Tarv::ListInPlace<IConfigResult*, 1> results;
    const TarvResult r = transport->Query(profile, itemId, creator, &results);
    if (r >= 0 && results.GetCount() != 0) {
        IConfigResult** front = results.Front();
        IConfigResult* first = front != nullptr ? *front : nullptr;
        if (first != nullptr && first->status >= 0 && first->value != nullptr) {
            first->value->AddRef();
            value = first->value;
        }
    }
    TarvReleaseConfigResults(results);
    return value;
}

}  // namespace autodiag
