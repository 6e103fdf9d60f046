#include "trace.h"

#include <cstddef>

namespace autodiag {

void TraceMessage(uint8_t level, const plat::Guid& source, uint16_t number, const char16_t* what,
                  int64_t value) {
    char16_t text[128];
    size_t n = 0;
    for (; what != nullptr && *what != 0 && n < 100; ++what) {
        text[n++] = *what;
    }
    text[n++] = u' ';
    char16_t digits[24];
    size_t d = 0;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[d++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        text[n++] = u'-';
    }
    while (d > 0) {
        text[n++] = digits[--d];
    }
    text[n] = 0;
    plat::TraceText(level, source, number, text);
}

}  // namespace autodiag
