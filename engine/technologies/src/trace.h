// The plug-in's trace messages: a numbered message of its source file's
// message GUID, a level and the flag bit of the technology it concerns.
// Built in a fixed buffer, so a failure without memory is traced too.
#pragma once

#include <cstdint>

#include <tarv/platform/trace.h>

namespace vebmdt {

// Flag bit of the plug-in's entry and its control objects.
inline constexpr uint32_t kTracePlugin = 0x01;

// Control GUID of the plug-in's trace provider.
inline constexpr plat::Guid kTraceControl{
    0xF65AB250, 0xDE04, 0x109B, {0x31, 0x52, 0x19, 0xF9, 0x0F, 0xA3, 0x5D, 0x66}};

class TraceLine {
public:
    TraceLine& Text(const char16_t* text);
    TraceLine& Text(const char* ascii);
    TraceLine& Hex(uint32_t value);
    const char16_t* Get() const { return buffer_; }

private:
    void Put(char16_t c);

    static constexpr uint32_t kUnits = 160;
    char16_t buffer_[kUnits] = {};
    uint32_t length_ = 0;
};

void Trace(uint32_t flag, uint8_t level, const plat::Guid& file, uint16_t number,
           const TraceLine& line);

inline void TraceError(uint32_t flag, const plat::Guid& file, uint16_t number,
                       const TraceLine& line) {
    Trace(flag, plat::kTraceLevelError, file, number, line);
}

}  // namespace vebmdt
