// Tracing of the guest modules: the module's one provider (registered by the
// entry point), a message GUID per source file, numbered messages with a
// level and one text argument. A message is built and sent only while a
// consumer enables the provider at its level with flag bit 0, the guest
// modules' one flag. The text is put together on the stack, so tracing
// allocates nothing and works when memory is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tarv/platform/trace.h>
#include <tarv/platform/wintypes.h>

namespace tarv_module {

inline constexpr uint32_t kTraceFlagModule = 0x1;

inline constexpr uint8_t kError = plat::kTraceLevelError;
inline constexpr uint8_t kInformation = plat::kTraceLevelInformation;
inline constexpr uint8_t kDetail = plat::kTraceLevelVerbose;

// A 32-bit value shown as "0x80000103": result codes, ids.
struct Hex {
    uint32_t value;
};
// A number shown in decimal.
struct Dec {
    int64_t value;
};
// A result code, as Hex.
inline Hex Result(int32_t result) { return Hex{static_cast<uint32_t>(result)}; }

class TraceText {
public:
    static constexpr size_t kUnits = 160;  // longer texts are cut

    void Add(std::u16string_view text) {
        for (char16_t c : text) Put(c);
    }
    void Add(const char16_t* text) {
        if (text != nullptr) Add(std::u16string_view(text));
    }
    void Add(Hex h) {
        Add(u"0x");
        bool any = false;
        for (int shift = 28; shift >= 0; shift -= 4) {
            const unsigned digit = (h.value >> shift) & 0xF;
            if (digit != 0 || any || shift == 0) {
                Put(static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + digit - 10));
                any = true;
            }
        }
    }
    void Add(Dec d) {
        const uint64_t magnitude = static_cast<uint64_t>(d.value);
        uint64_t v = d.value < 0 ? 0 - magnitude : magnitude;
        char16_t digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char16_t>(u'0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (d.value < 0) Put(u'-');
        while (n > 0) Put(digits[--n]);
    }
    void Add(bool b) { Add(b ? u"true" : u"false"); }

    const char16_t* Text() {
        units_[used_] = 0;
        return units_;
    }

private:
    void Put(char16_t c) {
        if (used_ < kUnits) units_[used_++] = c;
    }
    char16_t units_[kUnits + 1];
    size_t used_ = 0;
};

// Message number of file's GUID at level; the parts are joined without
// separators.
template <class... Parts>
void Trace(const plat::Guid& file, uint8_t level, uint16_t number, const Parts&... parts) {
    if (!plat::TraceEnabled(level, kTraceFlagModule)) {
        return;
    }
    TraceText text;
    (text.Add(parts), ...);
    plat::TraceText(level, file, number, text.Text());
}

}  // namespace tarv_module
