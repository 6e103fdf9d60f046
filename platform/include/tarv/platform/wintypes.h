// Scalar types, handles, GUIDs and the Win32 codes the platform operations
// answer with. Values are those of Windows, so portable code can compare them.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// Only 32-bit x86 Windows has several calling conventions, so function types that cross into
// Windows need this marker there. A 64-bit build or another platform gets the empty form below,
// and the same declarations still compile.
#define TARV_WINAPI __stdcall
#else
#define TARV_WINAPI
#endif

namespace plat {

using HResult = int32_t;  // HRESULT: S_OK 0, S_FALSE 1, failures negative
using Handle = void*;     // kernel object handle

// All bits set, and so distinct from null: the simulated CreateFileW answers this value on
// failure, and a test for null alone would take it for an open handle. It is const and not
// constexpr because a reinterpret_cast cannot appear in a constant expression.
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
// 4 + 2 + 2 + 8 bytes with no padding. The layout has to match the Windows GUID, since pointers
// and references to it cross the COM boundary.
static_assert(sizeof(Guid) == 16);

// Compares field by field, cheapest first. Class lookup in the simulated COM runtime relies on it.
inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}
inline constexpr Guid kGuidNull{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Tests only the sign, so kSFalse (1) counts as success. A caller that must tell S_FALSE from S_OK
// has to compare the value itself.
inline constexpr bool Succeeded(HResult hr) { return hr >= 0; }
inline constexpr bool Failed(HResult hr) { return hr < 0; }
// Puts the low 16 bits of the error under the Win32 facility with the failure bit set: 5 becomes
// 0x80070005, which equals kEAccessDenied. Zero is kept apart, because otherwise success would
// turn into the failure 0x80070000.
inline constexpr HResult HResultFromWin32(uint32_t e) {
    return e == 0 ? 0 : static_cast<HResult>((e & 0xFFFFu) | 0x80070000u);
}

// Access rights every securable object knows: the standard rights, and the
// generic ones that each object type maps onto its own (see each port).
inline constexpr uint32_t kDelete = 0x00010000u;
inline constexpr uint32_t kReadControl = 0x00020000u;
inline constexpr uint32_t kSynchronize = 0x00100000u;
inline constexpr uint32_t kStandardRightsRead = kReadControl;
inline constexpr uint32_t kStandardRightsWrite = kReadControl;
inline constexpr uint32_t kStandardRightsExecute = kReadControl;
inline constexpr uint32_t kMaximumAllowed = 0x02000000u;
inline constexpr uint32_t kGenericAll = 0x10000000u;
inline constexpr uint32_t kGenericExecute = 0x20000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kGenericRead = 0x80000000u;

// HRESULTs
inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kEAccessDenied = static_cast<HResult>(0x80070005u);
inline constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154u);
inline constexpr HResult kRpcChangedMode = static_cast<HResult>(0x80010106u);

// Win32 error codes
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorPipeBusy = 231;
inline constexpr uint32_t kErrorNoData = 232;
inline constexpr uint32_t kErrorBrokenPipe = 109;
inline constexpr uint32_t kErrorNotAllAssigned = 1300;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorBadLength = 24;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorSharingViolation = 32;

}  // namespace plat
