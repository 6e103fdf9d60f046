// Health figures as whole numbers on the wire. A double from the catalog or
// the store may be anything a parse gave (NaN, infinities, 1e300): the
// conversions saturate instead of leaving C++'s undefined cast.
#pragma once

#include <cmath>
#include <cstdint>

namespace autodiag {

// Cut toward zero; NaN gives 0, values beyond int32 its nearest bound.
inline int32_t TruncToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// floor(v), saturated the same way.
inline int32_t FloorToInt32(double v) { return TruncToInt32(std::floor(v)); }

// 100 - health rounded halves up: floor(100.5 - health).
inline int32_t ErrorPercent(double health) { return FloorToInt32(100.5 - health); }

}  // namespace autodiag
