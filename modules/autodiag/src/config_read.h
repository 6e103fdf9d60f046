// Reads of configuration items for the periphery: only a first result with a
// status of 0 or more is a value. A query that fails, answers no result, or
// whose first result failed is no value (where the framework's getters would
// report the empty answer as success and leave the value as it was).
#pragma once

#include <cstdint>
#include <string>

#include <tarv/framework/config.h>
#include <tarv/framework/values.h>

namespace autodiag {

// The first result's value, made with `creator` (a new reference), or null.
TarvPtr<ITarvSerializable> QueryFirstValue(IConfigTransport* transport, int32_t profile,
                                           uint32_t itemId, TarvCreator creator);

// The value as T; a value of another type reads as T's default, as the host's
// copy into the caller's object gives it.
template <class T>
bool ReadStored(IConfigTransport* transport, int32_t profile, uint32_t itemId, T* out) {
    TarvPtr<ITarvSerializable> value =
        QueryFirstValue(transport, profile, itemId, &CSimpleSerializable<T>::CreateInstance);
    if (!value) return false;
    GetSerializableValue(value.Get(), *out);
    return true;
}

// Profile 0, which every periphery read but the rules' uses.
template <class T>
bool ReadStored(IConfigTransport* transport, uint32_t itemId, T* out) {
    return ReadStored(transport, 0, itemId, out);
}

}  // namespace autodiag
