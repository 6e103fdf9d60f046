// IDiagnosticManager: the autodiagnostic module's checks and status, offered
// to the host and other modules through the guest object.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarv/framework/interface.h>

// One status record as it crosses the interface: 24 bytes, little-endian.
// Arrays of them come from the module's allocator and go back through FreeInfo.
struct DiagnosticStatusEntry {
    uint32_t itemId;
    uint32_t groupId;
    int32_t errorId;  // 1: the item is fine
    int32_t extendedInfo;
    double percent;   // the error's weight in the health figures
};
static_assert(sizeof(DiagnosticStatusEntry) == 24);
static_assert(offsetof(DiagnosticStatusEntry, groupId) == 4);
static_assert(offsetof(DiagnosticStatusEntry, errorId) == 8);
static_assert(offsetof(DiagnosticStatusEntry, extendedInfo) == 12);
static_assert(offsetof(DiagnosticStatusEntry, percent) == 16);

// The manager's answers: small codes, not result codes.
inline constexpr uint32_t kDiagnosticDone = 1;
inline constexpr uint32_t kDiagnosticCheckFailed = 2;    // no provider, or the check failed
inline constexpr uint32_t kDiagnosticInvalidItem = 3;
inline constexpr uint32_t kDiagnosticNoEntry = 4;        // no stored entry
inline constexpr uint32_t kDiagnosticInvalidGroup = 5;   // not 1, 2, 3, 4, 6 or 7

struct IDiagnosticManager : ITarvInterface {
    static constexpr TarvIid kIid = {0xABC4C098u, 0xC948530Cu, 0xA06B0A9Fu, 0x2860ECC9u};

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
