// IDiagnostic: what every provider module offers the autodiagnostic module
// for the diagnostic items it owns, through ITarvHost::GetService(component,
// IDiagnostic::kIid).
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>

struct IDiagnostic : ITarvInterface {
    static constexpr TarvIid kIid = {0x5E4A0C2Bu, 0x47F1D9A3u, 0x8C2B6E15u, 0x19D3A7F4u};

    // The provider's item ids.
    virtual int32_t GetItems(const uint32_t** items, uint16_t* count) = 0;  // 3
    virtual void Reserved4(uint32_t a) = 0;                                 // 4
    // Checks the item now: pair[0] := error id (1: fine), pair[1] := extended
    // info. Nonzero when the pair is valid.
    virtual int32_t Check(uint32_t itemId, int32_t pair[2]) = 0;            // 5
    virtual void* DeletingDestructor(uint32_t flags) = 0;                   // 6

protected:
    ~IDiagnostic() = default;
};
