// IDiagnosticManager: the autodiagnostic module's checks and status, offered
// to the host and other modules through the guest object.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>

// One 24-byte status record as it crosses the interface.
struct DiagnosticStatusEntry;

struct IDiagnosticManager : ITarvInterface {
    static constexpr TarvIid kIid = {0xABC4C098u, 0xC948530Cu, 0xA06B0A9Fu, 0x2860ECC9u};

    // Answers are the manager's small codes: 1 done, 2 no provider or the
    // check failed, 3 item id not valid, 4 no stored entry, 5 group not accepted.
    virtual uint32_t DoDiagnostic() = 0;                                                 // 3
    virtual uint32_t CheckGroup(uint32_t groupId) = 0;                                   // 4
    virtual uint32_t CheckItem(uint32_t itemId) = 0;                                     // 5
    virtual uint32_t GetDiagnosticInfo(bool refresh, uint16_t* count,
                                       DiagnosticStatusEntry** out, double* health) = 0;  // 6
    virtual uint32_t GetItemGroupInfo(uint32_t groupId, bool refresh, uint16_t* count,
                                      DiagnosticStatusEntry** out, double* health) = 0;   // 7
    virtual void FreeInfo(void** array) = 0;                                             // 8
    virtual uint32_t GetItemInfo(uint32_t itemId, bool refresh, int32_t* pair) = 0;      // 9

protected:
    ~IDiagnosticManager() = default;
};
