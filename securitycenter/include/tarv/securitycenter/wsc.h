// The contract of the security-center library QORWSC: its three exports,
// the manager interface and the records that cross it. Both sides are 32-bit
// on Windows; natively the same declarations serve the shared object.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarv/platform/wintypes.h>

#if defined(_WIN32)
#  define QORWSC_CC __cdecl
#  define QORWSC_API
#else
#  define QORWSC_CC
#  define QORWSC_API __attribute__((visibility("default")))
#endif

// Results of the manager's operations (int32).
enum WscResult : int32_t {
    kWscDone = 0,
    kWscNotApplicable = 1,      // unsupported Windows, not Windows 10, before Windows 8
    kWscConnectionFailed = 2,   // COM or WMI connection (Initialize)
    kWscBadArgument = 3,
    kWscRejected = 4,           // items refused, no WMI connection, a WMI step or the tool's registration failed
    kWscAlreadyExists = 5,      // the entry exists already (WMI registration)
    kWscRemovalFailed = 6,      // also: removal through the tool without a folder
    kWscNotFound = 7,           // the entry does not exist (WMI update)
    kWscUpdateFailed = 8,       // the tool's update
    kWscMutexNotObtained = 9,   // within 30,000 ms
    kWscRestoreFailed = 10,     // the tool's restore-default run
    kWscFirewallNotStarted = 11,
};

// Item types; QueryRegistered answers the sum of those found (0 to 7). Its
// bad-argument answer (3) and mutex answer (9) come from the same number
// space: an answer above 7 is a failure, and 3 is one only where an item
// given was null or of another type.
inline constexpr uint32_t kWscAntiVirus = 1;
inline constexpr uint32_t kWscFirewall = 2;
inline constexpr uint32_t kWscAntiSpyware = 4;
inline constexpr int32_t kWscMostFound = 7;

// One product entry, 52 bytes on i686; every text a NUL-terminated UTF-16
// string owned by the caller.
struct WscProductItem {
    uint32_t type;                     // 1, 2 or 4
    const plat::Guid* instanceGuid;
    const char16_t* companyName;       // or null
    const char16_t* version;           // or null
    const char16_t* displayName;       // required
    int32_t enabled;
    const char16_t* path;              // the product's program, or null
    const char16_t* uiParameters;      // or null
    int32_t upToDate;                  // not used for firewalls
    const char16_t* updateUiPath;      // or null
    const char16_t* updateUiParameters;  // or null
    int32_t wantsNotifications;
    int32_t expired;                   // sent to the tool from Windows 7 on
};

struct WscFirewallRequest {
    const char16_t* productName;
    int32_t registerControl;  // nonzero: register the product's firewall control; zero: remove it
    int32_t atBoot;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(WscProductItem) == 52);
static_assert(offsetof(WscProductItem, instanceGuid) == 4);
static_assert(offsetof(WscProductItem, companyName) == 8);
static_assert(offsetof(WscProductItem, version) == 12);
static_assert(offsetof(WscProductItem, displayName) == 16);
static_assert(offsetof(WscProductItem, enabled) == 20);
static_assert(offsetof(WscProductItem, path) == 24);
static_assert(offsetof(WscProductItem, uiParameters) == 28);
static_assert(offsetof(WscProductItem, upToDate) == 32);
static_assert(offsetof(WscProductItem, updateUiPath) == 36);
static_assert(offsetof(WscProductItem, updateUiParameters) == 40);
static_assert(offsetof(WscProductItem, wantsNotifications) == 44);
static_assert(offsetof(WscProductItem, expired) == 48);
static_assert(sizeof(WscFirewallRequest) == 12);
static_assert(offsetof(WscFirewallRequest, registerControl) == 4);
static_assert(offsetof(WscFirewallRequest, atBoot) == 8);
#endif

// No base and no count: the library owns the one manager. Member functions
// use the compiler's default convention (thiscall on i686).
struct ITarvWSCManager {
    virtual void* DeletingDestructor(uint32_t flags) = 0;                                       // 0
    virtual int32_t Initialize() = 0;                                                          // 1
    virtual void Uninitialize() = 0;                                                           // 2
    virtual int32_t RegisterProducts(uint16_t count, WscProductItem** items) = 0;              // 3
    virtual int32_t UnregisterProducts(uint16_t count, WscProductItem** items,
                                       const char16_t* folder) = 0;                            // 4
    virtual int32_t UpdateProducts(uint16_t count, WscProductItem** items) = 0;                // 5
    virtual int32_t QueryRegistered(uint16_t count, WscProductItem** items) = 0;               // 6
    virtual int32_t RestoreDefault() = 0;                                                      // 7
    virtual void SetProtectedLaunch(bool on) = 0;                                              // 8
    virtual int32_t FirewallControl(const WscFirewallRequest* request) = 0;                    // 9

protected:
    ~ITarvWSCManager() = default;
};

extern "C" {
// version 1 only: 1, else 0.
QORWSC_API int32_t QORWSC_CC QORWSC_InitLibrary(int32_t version);
// The one manager, made on the first call; null when it cannot be made.
QORWSC_API ITarvWSCManager* QORWSC_CC QORWSC_GetWSCManager();
// Ends the manager when the count falls to 0 or below; always 1.
QORWSC_API int32_t QORWSC_CC QORWSC_ReleaseLibrary();
}

// The exports as a caller binds them by name.
using QorwscInitLibraryFn = int32_t(QORWSC_CC*)(int32_t version);
using QorwscGetWscManagerFn = ITarvWSCManager*(QORWSC_CC*)();
using QorwscReleaseLibraryFn = int32_t(QORWSC_CC*)();
