// The archive target's input language, shared by the target, the writer of
// its seeds and their check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tarv/framework/factory.h>

namespace tarv_fuzz {

// The byte 0xFF followed by k stands for the k-th registered type name as the
// archive spells it (count with the NUL, then the units), so that nested
// objects, whose names hash to values no mutation guesses, are reachable;
// 0xFF 0xFF stands for the byte 0xFF itself, so that every archive (a count
// of 0xFFFFFFFF, a value of -1) can be given.
inline std::vector<uint8_t> ExpandNames(const uint8_t* data, size_t size) {
    uint32_t count = 0;
    const TarvFrameworkType* types = TarvFrameworkTypes(&count);
    std::vector<uint8_t> out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0xFF || i + 1 == size) {
            out.push_back(data[i]);
            continue;
        }
        if (data[i + 1] == 0xFF) {
            out.push_back(data[++i]);
            continue;
        }
        const uint32_t k = data[++i] % (count + 1);
        const char16_t* name = k < count ? types[k].name : TarvTypeName::kMessageBase;
        uint32_t units = 0;
        while (name[units] != 0) {
            ++units;
        }
        const uint32_t n = units + 1;
        for (int b = 0; b < 4; ++b) {
            out.push_back(static_cast<uint8_t>(n >> (8 * b)));
        }
        for (uint32_t u = 0; u < n; ++u) {
            out.push_back(static_cast<uint8_t>(name[u]));
            out.push_back(static_cast<uint8_t>(name[u] >> 8));
        }
    }
    return out;
}

// Bytes in the target's language: each 0xFF doubled.
inline std::vector<uint8_t> EscapeBytes(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    for (uint8_t b : bytes) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0xFF);
    }
    return out;
}

}  // namespace tarv_fuzz
