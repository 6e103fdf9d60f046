#include "trace.h"

#include <tarv/platform/trace_flags.h>

namespace vebmdt {

void TraceLine::Put(char16_t c) {
    if (length_ + 1 < kUnits) {
        buffer_[length_++] = c;
        buffer_[length_] = 0;
    }
}

TraceLine& TraceLine::Text(const char16_t* text) {
    for (; text != nullptr && *text != 0; ++text) Put(*text);
    return *this;
}

TraceLine& TraceLine::Text(const char* ascii) {
    for (; ascii != nullptr && *ascii != 0; ++ascii) Put(static_cast<unsigned char>(*ascii));
    return *this;
}

TraceLine& TraceLine::Hex(uint32_t value) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    Put(u'0');
    Put(u'x');
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t digit = (value >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            Put(kDigits[digit]);
            started = true;
        }
    }
    return *this;
}

void Trace(uint32_t flag, uint8_t level, const plat::Guid& file, uint16_t number,
           const TraceLine& line) {
    plat::TraceFlagged(level, flag, file, number, line.Get());
}

}  // namespace vebmdt
