// The manager's life, version detection, item checks, the named mutex and
// the slots; the two roads are in wmi_road.cpp and tool_road.cpp.
#include "manager.h"

#include <new>

#include <tarv/platform/module.h>
#include <tarv/platform/mutex.h>
#include <tarv/platform/services.h>
#include <tarv/platform/sync.h>
#include <tarv/platform/thread.h>
#include <tarv/platform/version.h>

#include "trace.h"

namespace wsc {
namespace {

constexpr plat::Guid kFile{0x8C2E4F17, 0x3A91, 0x4B6D, {0xA5, 0x2C, 0x71, 0x0E, 0x9B, 0x3D, 0x58, 0xC4}};
constexpr char16_t kGlobalMutex[] = u"Global\\QORWSC_Mutex";
constexpr char16_t kLocalMutex[] = u"Local\\QORWSC_Mutex";

// Gives the mutex back however the step ends.
class MutexHeld {
public:
    explicit MutexHeld(plat::Handle mutex) : mutex_(mutex) {}
    ~MutexHeld() { plat::ReleaseMutex(mutex_); }
    MutexHeld(const MutexHeld&) = delete;
    MutexHeld& operator=(const MutexHeld&) = delete;

private:
    plat::Handle mutex_;
};

}  // namespace

std::u16string Hex(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::u16string out = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(digits[(value >> shift) & 0xF]);
    return out;
}

std::u16string Decimal(uint32_t value) {
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return out;
}

bool ValidType(uint32_t type) { return type == kWscAntiVirus || type == kWscFirewall || type == kWscAntiSpyware; }

bool IsServiceRunning(const char16_t* name) {
    plat::ScopedServiceHandle manager(plat::OpenSCManagerW(plat::kScManagerConnect));
    if (!manager) return false;
    plat::ScopedServiceHandle service(plat::OpenServiceW(manager.get(), name, plat::kServiceQueryStatus));
    plat::ServiceStatus status{};
    return service && plat::QueryServiceStatus(service.get(), &status) &&
           status.currentState == plat::kServiceRunning;
}

// --- life ----------------------------------------------------------------

CTarvWSCManager* CTarvWSCManager::Create() noexcept { return new (std::nothrow) CTarvWSCManager; }

CTarvWSCManager::CTarvWSCManager() noexcept {
    mutex_.reset(plat::CreateMutexW(false, kGlobalMutex));
    if (!mutex_) {
        const uint32_t error = plat::GetLastError();
        // A global mutex made by a more privileged process: wait on it all the same.
        if (error == plat::kErrorAccessDenied) mutex_.reset(plat::OpenMutexW(plat::kSynchronize, false, kGlobalMutex));
        else mutex_.reset(plat::CreateMutexW(false, kLocalMutex));
        if (!mutex_) {
            try {
                TraceError(kFile, 1, u"no mutex " + Decimal(plat::GetLastError()));
            } catch (...) {
            }
        }
    }
}

// The caller ends the connection with Uninitialize; one left behind is ended
// here, on the caller's thread, rather than leaked.
CTarvWSCManager::~CTarvWSCManager() { ReleaseConnection(); }

void* CTarvWSCManager::DeletingDestructor(uint32_t flags) noexcept {
    if (flags & 1) {
        delete this;
    } else {
        this->~CTarvWSCManager();
    }
    return this;
}

template <class Step>
int32_t CTarvWSCManager::UnderMutex(const Step& step) {
    if (!mutex_) {
        TraceError(kFile, 2, u"mutex not obtained: none");
        return kWscMutexNotObtained;
    }
    const uint32_t wait = plat::WaitForSingleObject(mutex_.get(), kMutexWaitMs);
    if (wait != plat::kWaitObject0) {
        // An abandoned mutex is ours now: give it back, or every other
        // process would wait on this thread for good.
        if (wait == plat::kWaitAbandoned) plat::ReleaseMutex(mutex_.get());
        TraceError(kFile, 2, u"mutex not obtained " + Hex(wait));
        return kWscMutexNotObtained;
    }
    MutexHeld held(mutex_.get());
    return step();
}

// The proxy lives in the apartment of the thread that connected, and only
// that thread may balance its CoInitialize: elsewhere a CoUninitialize would
// end the calling thread's own apartment, and a release would reach into
// another. Ended elsewhere, both are forgotten.
void CTarvWSCManager::ReleaseConnection() noexcept {
    if (!services_ && !current_ && !class_ && !ownCom_.initialized()) return;
    const uint32_t thread = plat::GetCurrentThreadId();
    if (thread != connectionThread_) {
        static_cast<void>(services_.release());
        static_cast<void>(current_.release());
        static_cast<void>(class_.release());
        static_cast<void>(ownCom_.release());
        try {
            TraceError(kFile, 8, u"connection of thread " + Decimal(connectionThread_) + u" forgotten on thread " +
                                     Decimal(thread));
        } catch (...) {
        }
        return;
    }
    ReleaseWmiObjects();
    services_.reset();
    ownCom_.reset();
}

// --- version and items -----------------------------------------------------

bool CTarvWSCManager::DetectWindowsVersion() {
    plat::OsVersionInfoEx info{};
    info.osVersionInfoSize = plat::kOsVersionInfoExSize;
    const bool extended = plat::GetVersionExW(&info);
    if (!extended) {
        info = plat::OsVersionInfoEx{};
        info.osVersionInfoSize = plat::kOsVersionInfoSize;
        if (!plat::GetVersionExW(&info)) {
            TraceError(kFile, 3, u"no version " + Decimal(plat::GetLastError()));
            return false;
        }
    }
    const bool servicePack = extended && info.servicePackMajor > 0;
    if (info.platformId != plat::kVerPlatformWin32Nt) return false;
    const uint32_t major = info.majorVersion, minor = info.minorVersion;
    if (major == 5 && minor == 1) return true;

    plat::Module* kernel = plat::GetModuleHandleW(u"Kernel32.dll");
    auto getNative = kernel ? reinterpret_cast<plat::GetNativeSystemInfoFn>(
                                  plat::GetProcAddress(kernel, "GetNativeSystemInfo"))
                            : nullptr;
    if (getNative == nullptr) {
        TraceError(kFile, 4, u"GetNativeSystemInfo not found");
        return false;
    }
    plat::SystemInfo system{};
    getNative(&system);
    const bool workstation = info.productType == plat::kVerNtWorkstation;

    // Flags are only ever set, and set before the workstation test.
    bool supported = false;
    if (major == 5 && minor == 2) {
        supported = system.processorArchitecture == plat::kProcessorArchitectureAmd64 && workstation;
    } else if (major == 6 && minor <= 3) {
        vistaOrLater_ = true;
        if (minor > 0 || servicePack) toolMode_ = true;
        if (minor >= 1) win7OrLater_ = true;
        if (minor >= 2) win8OrLater_ = true;
        supported = workstation;
    } else if (major == 10) {
        vistaOrLater_ = toolMode_ = win7OrLater_ = win8OrLater_ = win10_ = true;
        supported = IsServiceRunning(u"WSCSVC");
    }
    if (!supported)
        TraceError(kFile, 5, u"unsupported Windows " + Decimal(major) + u"." + Decimal(minor) + u" type " +
                                 Decimal(info.productType));
    return supported;
}

bool CTarvWSCManager::ValidateItems(uint16_t count, WscProductItem* const* items) const {
    if (count == 0 || items == nullptr) return false;
    bool usable = false;
    for (uint16_t i = 0; i < count; ++i) {
        const WscProductItem* item = items[i];
        if (item == nullptr || !ValidType(item->type)) return false;
        if (WmiRoad() && item->instanceGuid == nullptr) return false;
        if (item->displayName == nullptr) return false;
        if (!(item->type == kWscAntiSpyware && WmiRoad() && OnXp())) usable = true;
    }
    return usable;
}

CTarvWSCManager::Checked CTarvWSCManager::CheckItem(const WscProductItem* item) const {
    if (item == nullptr || !ValidType(item->type)) return Checked::kBad;
    if (item->type == kWscAntiSpyware && OnXp()) return Checked::kSkipped;
    // The WMI road names the entry by its GUID.
    if (WmiRoad() && item->instanceGuid == nullptr) return Checked::kBad;
    return Checked::kUsable;
}

// Windows 10 keeps anti-spyware with the anti-virus entry; XP's Security
// Center has no anti-spyware class.
bool CTarvWSCManager::SkippedAntiSpyware(const WscProductItem& item) const {
    return item.type == kWscAntiSpyware && (win10_ || OnXp());
}

// --- slots -----------------------------------------------------------------

int32_t CTarvWSCManager::Initialize() noexcept {
    try {
        if (!DetectWindowsVersion()) return kWscNotApplicable;
        return UnderMutex([&]() -> int32_t {
            // A second Initialize replaces the connection, and balances the
            // COM initialisation of the first.
            ReleaseConnection();
            plat::ScopedComInit com = plat::ScopedComInit::Apartment();
            if (!com.initialized() && com.result() != plat::kRpcChangedMode) {
                TraceError(kFile, 6, u"CoInitialize " + Hex(static_cast<uint32_t>(com.result())));
                return kWscConnectionFailed;
            }
            plat::ComPtr<plat::WbemLocator> locator;
            plat::HResult hr = plat::CoCreateInstance(plat::kClsidWbemLocator,
                                                      plat::kClsctxInprocServer | plat::kClsctxLocalServer,
                                                      plat::kIidIWbemLocator, locator.receiveVoid());
            if (plat::Succeeded(hr)) {
                plat::ScopedBstr ns;
                hr = ns.allocate(toolMode_ ? u"\\\\.\\root\\SecurityCenter2" : u"\\\\.\\root\\SecurityCenter")
                         ? plat::WbemConnectServer(locator.get(), ns.get(), services_.receive())
                         : static_cast<plat::HResult>(0x8007000Eu);
            }
            locator.reset();
            if (plat::Failed(hr)) {
                TraceError(kFile, 7, u"WMI connection " + Hex(static_cast<uint32_t>(hr)));
                services_.reset();
                return kWscConnectionFailed;  // com balances its CoInitialize as it goes
            }
            ownCom_ = std::move(com);
            connectionThread_ = plat::GetCurrentThreadId();
            return kWscDone;
        });
    } catch (...) {
        return kWscConnectionFailed;
    }
}

// The connection and COM are this thread's own, not shared with other
// processes: they end even when the mutex is not obtained.
void CTarvWSCManager::Uninitialize() noexcept {
    int32_t result = kWscMutexNotObtained;
    try {
        result = UnderMutex([&] {
            ReleaseConnection();
            return kWscDone;
        });
    } catch (...) {
    }
    if (result != kWscDone) ReleaseConnection();
}

int32_t CTarvWSCManager::WriteEach(uint16_t count, WscProductItem** items, bool update) {
    if (!ValidateItems(count, items)) return kWscRejected;
    for (uint16_t i = 0; i < count; ++i) {
        const WscProductItem& item = *items[i];
        if (SkippedAntiSpyware(item)) continue;
        const int32_t result = UnderMutex([&]() -> int32_t {
            if (WmiRoad()) return WriteInstance(item, update);
            // Texts from outside go between quotes on the tool's command line.
            if (update) {
                if (*item.displayName && !Quotable(item.displayName)) return kWscUpdateFailed;
                return RunTool(true, UpdateSwitches(item)) ? kWscDone : kWscUpdateFailed;
            }
            if (!Quotable(item.displayName) || (item.path && !Quotable(item.path))) return kWscRejected;
            return RunTool(true, RegisterSwitches(item)) ? kWscDone : kWscRejected;
        });
        if (result != kWscDone) return result;
    }
    return kWscDone;
}

int32_t CTarvWSCManager::RegisterProducts(uint16_t count, WscProductItem** items) noexcept {
    try {
        return WriteEach(count, items, false);
    } catch (...) {
        return kWscRejected;
    }
}

int32_t CTarvWSCManager::UpdateProducts(uint16_t count, WscProductItem** items) noexcept {
    try {
        return WriteEach(count, items, true);
    } catch (...) {
        return WmiRoad() ? kWscRejected : kWscUpdateFailed;
    }
}

int32_t CTarvWSCManager::UnregisterProducts(uint16_t count, WscProductItem** items, const char16_t* folder) noexcept {
    try {
        if (count == 0 || items == nullptr) return kWscBadArgument;
        // A bad item refuses the list before anything is removed.
        for (uint16_t i = 0; i < count; ++i) {
            if (CheckItem(items[i]) == Checked::kBad) return kWscBadArgument;
        }
        bool failed = false;
        for (uint16_t i = 0; i < count; ++i) {
            const WscProductItem* item = items[i];
            if (CheckItem(item) == Checked::kSkipped) continue;
            const int32_t result = UnderMutex([&]() -> int32_t {
                if (WmiRoad()) return DeleteEntry(*item);
                // Only the presence of a folder allows a removal through the tool.
                if (folder == nullptr) return kWscRemovalFailed;
                return RunTool(true, RemoveSwitches(item->type)) ? kWscDone : kWscRemovalFailed;
            });
            if (result == kWscMutexNotObtained) return result;
            if (result != kWscDone) failed = true;
        }
        return failed ? kWscRemovalFailed : kWscDone;
    } catch (...) {
        return kWscRemovalFailed;
    }
}

int32_t CTarvWSCManager::QueryRegistered(uint16_t count, WscProductItem** items) noexcept {
    try {
        return QueryEach(count, items);
    } catch (...) {
        return kWscMutexNotObtained;  // only a trace can throw here, after a wait that failed
    }
}

int32_t CTarvWSCManager::QueryEach(uint16_t count, WscProductItem** items) {
    if (count == 0 || items == nullptr) return kWscBadArgument;
    int32_t sum = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const WscProductItem* item = items[i];
        const Checked checked = CheckItem(item);
        if (checked == Checked::kBad) return kWscBadArgument;
        if (checked == Checked::kSkipped) continue;
        bool found = false;
        const int32_t result = UnderMutex([&] {
            try {
                found = IsRegistered(*item);
            } catch (...) {
                found = false;  // a query that cannot be built finds nothing
            }
            ReleaseWmiObjects();
            return kWscDone;
        });
        if (result != kWscDone) return result;
        if (found) sum += static_cast<int32_t>(item->type);
    }
    return sum;
}

int32_t CTarvWSCManager::RestoreDefault() noexcept {
    try {
        return UnderMutex([&]() -> int32_t {
            if (!win10_) return kWscNotApplicable;
            return RunTool(true, u"/Default") ? kWscDone : kWscRestoreFailed;
        });
    } catch (...) {
        return kWscRestoreFailed;
    }
}

void CTarvWSCManager::SetProtectedLaunch(bool on) noexcept { protectedLaunch_ = on; }

int32_t CTarvWSCManager::FirewallControl(const WscFirewallRequest* request) noexcept {
    try {
        DetectWindowsVersion();  // for its flags only
        if (!win8OrLater_) return kWscNotApplicable;
        if (request == nullptr) return kWscBadArgument;
        std::u16string switches;
        if (request->registerControl) {
            // The name goes between quotes on the tool's command line.
            if (request->productName == nullptr || !Quotable(request->productName)) return kWscBadArgument;
            switches = std::u16string(u" -fw:r -boot:") + (request->atBoot ? u"true" : u"false") + u" -avname:\"" +
                       request->productName + u"\"";
        } else {
            switches = u" -fw:d";
        }
        return RunTool(false, switches) ? kWscDone : kWscFirewallNotStarted;
    } catch (...) {
        return kWscFirewallNotStarted;
    }
}

}  // namespace wsc
