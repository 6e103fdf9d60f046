// Appending to a list the host hands the module.
#pragma once

#include <cstddef>

#include <tarv/framework/list.h>

namespace autodiag {

// Appends values to a host's sink; no exception leaves for the host.
template <class T, size_t N>
TarvResult Append(IList<T>* sink, const T (&values)[N]) {
    if (sink == nullptr) {
        return TARV_E_INVALIDARG;
    }
    try {
        for (T value : values) {
            sink->PushBack(&value);
        }
    } catch (...) {
        return TARV_E_OUTOFMEMORY;
    }
    return 0;
}

}  // namespace autodiag
