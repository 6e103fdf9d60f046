#include "security_center.h"

#include <memory>
#include <vector>

#include <tarv/agent/config_items.h>
#include <tarv/framework/lock.h>
#include <tarv/platform/module.h>

#include "guest.h"
#include "manager.h"
#include "memory_diagnostic.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0xDDAB2076, 0x8117, 0x45FA,
                                     {0x97, 0xE0, 0x07, 0x23, 0x94, 0x83, 0x6E, 0x02}};

constexpr uint32_t kCfgFirewallName = 0x4009051;
constexpr uint32_t kCfgCompanyName = 0x4009006;
constexpr uint32_t kCfgProtectedLaunch = 0x4018004;

// ---- the binding ------------------------------------------------------------------

struct Binding {
    int32_t count = 0;
    plat::Module* library = nullptr;
    QorwscInitLibraryFn init = nullptr;
    QorwscReleaseLibraryFn release = nullptr;
    QorwscGetWscManagerFn getManager = nullptr;
};
CLock& BindingLock() {
    static CLock lock;
    return lock;
}
Binding g_binding TARV_GUARDED_BY(BindingLock());

// ---- what the manager knows -----------------------------------------------------

bool GaveUp(CDiagnosticManager& m) { return m.SecurityCenterFailures() >= kMostSecurityCenterFailures; }
// A failed registration, removal or update counts; the first success clears.
bool Counted(CDiagnosticManager& m, int32_t result, const char16_t* what) {
    if (result == kWscDone) {
        m.ClearSecurityCenterFailures();
        return true;
    }
    const uint32_t now = m.CountSecurityCenterFailure();
    TraceError(kTraceSource, 1, what, result);
    if (now == kMostSecurityCenterFailures) {
        TraceError(kTraceSource, 2, u"security center: too many failures, given up until the next start", now);
    }
    return false;
}
bool Stopping() { return __atomic_load_n(&Module().serviceStopping, __ATOMIC_SEQ_CST) != 0; }
bool Integrated(CDiagnosticManager& m) { return m.Owner().SecurityCenterIntegration(); }
bool AntiSpywareEdition(uint32_t edition) { return edition >= 8 && edition <= 15; }

std::u16string Text(CDiagnosticManager& m, uint32_t item) {
    std::u16string text;
    if (m.Session() == nullptr || !m.Session()->GetString(item, &text)) text.clear();
    return text;
}

struct Texts {
    std::u16string folder, product, company, version, firewall;
};
Texts ReadTexts(CDiagnosticManager& m) {
    return {Text(m, kCfgInstallFolder), Text(m, kCfgProductName), Text(m, kCfgCompanyName),
            Text(m, kCfgProductVersion), Text(m, kCfgFirewallName)};
}

const char16_t* ProgramFile(uint32_t edition) {
    if (edition < 10) return u"WIXTMain.exe";
    if (edition < 12) return u"DOQ3WSC.exe";
    return u"QORWSC.exe";
}

const plat::Guid& GuidOf(uint32_t type) {
    return type == kWscFirewall ? kFirewallGuid : type == kWscAntiSpyware ? kAntispywareGuid : kAntivirusGuid;
}

// ---- records: each owns its texts for the call -------------------------------------

struct Record {
    plat::Guid guid;
    std::u16string company, version, display, path, updatePath;
    WscProductItem item{};
};

class Records {
public:
    // Type and GUID only: for the query and the removal.
    WscProductItem* Short(uint32_t type) {
        Record& r = Add(type);
        return &r.item;
    }
    // The full entry; withPaths false for the state updates.
    WscProductItem* Full(uint32_t type, const Texts& t, uint32_t edition, bool withPaths, int32_t enabled) {
        Record& r = Add(type);
        r.company = t.company;
        r.version = t.version;
        r.display = type == kWscFirewall ? t.firewall : t.product;
        r.item.companyName = r.company.c_str();
        r.item.version = r.version.c_str();
        r.item.displayName = r.display.c_str();
        r.item.enabled = enabled;
        if (withPaths) {
            r.path = t.folder + ProgramFile(edition);
            r.updatePath = r.path;  // a copy of its own
            r.item.path = r.path.c_str();
            r.item.updateUiPath = r.updatePath.c_str();
        }
        r.item.upToDate = 1;
        r.item.wantsNotifications = 1;
        r.item.expired = 0;
        return &r.item;
    }
    uint16_t Count() const { return static_cast<uint16_t>(items_.size()); }
    WscProductItem** Items() { return items_.data(); }
    void Keep(WscProductItem* item) { items_.push_back(item); }

private:
    Record& Add(uint32_t type) {
        records_.push_back(std::make_unique<Record>());
        Record& r = *records_.back();
        r.guid = GuidOf(type);
        r.item.type = type;
        r.item.instanceGuid = &r.guid;
        return r;
    }
    std::vector<std::unique_ptr<Record>> records_;
    std::vector<WscProductItem*> items_;
};

// ---- the frame around every use of the library ---------------------------------------

// Bind, initialise the library, take its manager, and (but for the firewall
// control) initialise it; closed in the reverse order. Held under the
// Security Center lock.
class Frame {
public:
    Frame(CDiagnosticManager& m, bool initialize) {
        if (!BindSecurityCenterLibrary(m)) {
            UnbindSecurityCenterLibrary();
            return;
        }
        QorwscInitLibraryFn init;
        QorwscGetWscManagerFn getManager;
        {
            CLockGuard guard(BindingLock());
            init = g_binding.init;
            getManager = g_binding.getManager;
            release_ = g_binding.release;
        }
        if (init(1) == 0) {
            TraceError(kTraceSource, 3, u"security center: library refused its version");
            UnbindSecurityCenterLibrary();
            return;
        }
        ITarvWSCManager* manager = getManager();
        if (manager == nullptr) {
            TraceError(kTraceSource, 4, u"security center: no manager");
            Close();
            return;
        }
        if (initialize) {
            const int32_t result = manager->Initialize();
            if (result != kWscDone) {
                TraceError(kTraceSource, 5, u"security center: not initialised", result);
                Close();
                return;
            }
            initialized_ = true;
            bool protectedLaunch = false;
            if (m.Owner().ReadBool(kCfgProtectedLaunch, &protectedLaunch) && protectedLaunch) {
                manager->SetProtectedLaunch(true);
            }
        }
        manager_ = manager;
    }
    ~Frame() {
        if (manager_ == nullptr) return;
        if (initialized_) manager_->Uninitialize();
        Close();
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    explicit operator bool() const { return manager_ != nullptr; }
    ITarvWSCManager* operator->() const { return manager_; }

private:
    void Close() {
        release_();
        UnbindSecurityCenterLibrary();
    }
    ITarvWSCManager* manager_ = nullptr;
    QorwscReleaseLibraryFn release_ = nullptr;
    bool initialized_ = false;
};

// QueryRegistered's answer as the types found, or a failure (above 7: the
// library's mutex, or more than the three types).
bool Registered(ITarvWSCManager* wsc, uint16_t count, Records& shorts, int32_t* found) {
    *found = wsc->QueryRegistered(count, shorts.Items());
    if (*found < 0 || *found > kWscMostFound) {
        TraceError(kTraceSource, 6, u"security center: registrations not known", *found);
        return false;
    }
    return true;
}

// The three short records in their order.
void AllShort(Records& shorts) {
    for (uint32_t type : {kWscAntiVirus, kWscFirewall, kWscAntiSpyware}) shorts.Keep(shorts.Short(type));
}

template <class Body, class Answer>
Answer Guarded(const char16_t* what, Answer onException, Body body) {
    try {
        return body();
    } catch (...) {
        TraceError(kTraceSource, 7, what);
        return onException;
    }
}

}  // namespace

// ---- binding ----------------------------------------------------------------------------

namespace {

constexpr char16_t kLibraryName[] = u"QORWSC.dll";

// <the module's own folder>\QORWSC.dll, the folder as the loader names the
// module's file (a full path); empty when that cannot be had.
std::u16string BesideTheModule() {
    char16_t path[1024] = {};
    plat::Module* self = plat::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&BesideTheModule));
    const uint32_t n = self != nullptr ? plat::GetModuleFileNameW(self, path, 1024) : 0;
    if (n == 0 || n >= 1024) return {};
    std::u16string file(path, n);
    const size_t slash = file.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : file.substr(0, slash + 1) + kLibraryName;
}

// <the install folder>\QORWSC.dll; empty when it is no absolute folder.
std::u16string InTheInstallFolder(CDiagnosticManager& manager) {
    auto folder = CMemoryDiagnostic::ProgramFolder(Text(manager, kCfgInstallFolder));
    return folder ? *folder + kLibraryName : std::u16string();
}

// Under the binding lock, with the count already raised: loads the library
// from path and binds its three entry points. On failure the count is
// lowered; a library without its exports stays loaded until the unbind
// that follows.
bool LoadBound(const std::u16string& path, const char16_t* where) TARV_REQUIRES(BindingLock()) {
    g_binding.library = plat::LoadLibraryExW(path.c_str(), plat::kLoadWithAlteredSearchPath);
    if (g_binding.library == nullptr) {
        --g_binding.count;
        return false;
    }
    tarv_module::Trace(kTraceSource, tarv_module::kInformation, 14, u"security center: library loaded from ",
                       where, u" ", path.c_str());
    g_binding.init = reinterpret_cast<QorwscInitLibraryFn>(plat::GetProcAddress(g_binding.library, "QORWSC_InitLibrary"));
    g_binding.release =
        reinterpret_cast<QorwscReleaseLibraryFn>(plat::GetProcAddress(g_binding.library, "QORWSC_ReleaseLibrary"));
    g_binding.getManager =
        reinterpret_cast<QorwscGetWscManagerFn>(plat::GetProcAddress(g_binding.library, "QORWSC_GetWSCManager"));
    if (g_binding.init == nullptr || g_binding.release == nullptr || g_binding.getManager == nullptr) {
        --g_binding.count;
        g_binding.init = nullptr;
        g_binding.release = nullptr;
        g_binding.getManager = nullptr;
        TraceError(kTraceSource, 10, u"security center: library without its exports");
        return false;
    }
    return true;
}

}  // namespace

bool BindSecurityCenterLibrary(CDiagnosticManager& manager) {
    // Never a bare name through the search path: the module's own folder,
    // then the install folder, each absolute. The install folder is read
    // (from the host) outside the binding lock, and only when needed.
    const std::u16string beside = BesideTheModule();
    uint32_t error = plat::kErrorFileNotFound;
    {
        CLockGuard guard(BindingLock());
        if (++g_binding.count > 1) return true;
        if (!beside.empty()) {
            if (LoadBound(beside, u"the module's folder")) return true;
            if (g_binding.library != nullptr) return false;  // found, but not whole
            error = plat::GetLastError();
        } else {
            --g_binding.count;
        }
    }
    const std::u16string installed = InTheInstallFolder(manager);
    CLockGuard guard(BindingLock());
    if (++g_binding.count > 1) return true;
    if (installed.empty() || installed == beside) {
        --g_binding.count;
        TraceError(kTraceSource, beside.empty() ? 8 : 9,
                   beside.empty() ? u"security center: no folder to load the library from"
                                  : u"security center: library not loaded",
                   error);
        return false;
    }
    if (LoadBound(installed, u"the install folder")) return true;
    if (g_binding.library == nullptr) {
        TraceError(kTraceSource, 9, u"security center: library not loaded", plat::GetLastError());
    }
    return false;
}

void UnbindSecurityCenterLibrary() {
    CLockGuard guard(BindingLock());
    if (g_binding.count > 0 && --g_binding.count > 0) return;
    if (g_binding.library != nullptr) plat::FreeLibrary(g_binding.library);
    g_binding = Binding();
}

int32_t SecurityCenterBindings() {
    CLockGuard guard(BindingLock());
    return g_binding.count;
}

// ---- registration -------------------------------------------------------------------------

uint32_t RefreshRegistration(CDiagnosticManager& m) {
    return Guarded(u"security center: refresh stopped by an exception", 1u, [&]() -> uint32_t {
        if (GaveUp(m) || !Integrated(m) || Stopping()) return 0;
        uint32_t result = 0;
        {
            CDiagnosticManager::SecurityCenterLockGuard sc(m);
            Frame wsc(m, true);
            if (!wsc) return 1;
            int32_t registered = 0;
            const bool skip = m.TakeSkipQuery();
            if (!skip) {
                Records shorts;
                AllShort(shorts);
                if (!Registered(wsc.operator->(), shorts.Count(), shorts, &registered)) return 1;
            }
            const Texts texts = ReadTexts(m);
            const uint32_t edition = m.Edition();
            Records records;
            struct Kind {
                uint32_t type;
                bool (CModDovazCfgMgr::*probe)();
                uint32_t item;
            };
            for (const Kind& k : {Kind{kWscAntiVirus, &CModDovazCfgMgr::ProbeAntivirus, 5},
                                  Kind{kWscFirewall, &CModDovazCfgMgr::ProbeFirewall, 11}}) {
                if (registered & k.type) {
                    if (!(m.Owner().*k.probe)()) {
                        Records gone;
                        gone.Keep(gone.Short(k.type));
                        const int32_t removed = wsc->UnregisterProducts(1, gone.Items(), texts.folder.c_str());
                        if (removed != kWscDone) TraceError(kTraceSource, 11, u"security center: removal failed", removed);
                    }
                } else if (m.Catalog().HasItem(k.item) && (m.Owner().*k.probe)()) {
                    records.Keep(records.Full(k.type, texts, edition, true, 1));
                }
            }
            if (AntiSpywareEdition(edition) && !(registered & kWscAntiSpyware) && m.Catalog().HasItem(5)) {
                records.Keep(records.Full(kWscAntiSpyware, texts, edition, true, 1));
            }
            if (records.Count() != 0) {
                result = Counted(m, wsc->RegisterProducts(records.Count(), records.Items()),
                                 u"security center: registration failed")
                             ? 0
                             : 1;
            }
        }
        if (m.TakeRefreshAfterUpdate()) {
            UpdateAntivirusState(m);
            UpdateFirewallState(m);
        }
        return result;
    });
}

uint32_t RemoveRegistration(CDiagnosticManager& m) {
    return Guarded(u"security center: removal stopped by an exception", 1u, [&]() -> uint32_t {
        if (GaveUp(m)) return 0;
        CDiagnosticManager::SecurityCenterLockGuard sc(m);
        Frame wsc(m, true);
        if (!wsc) return 1;
        const std::u16string folder = Text(m, kCfgInstallFolder);
        Records shorts;
        AllShort(shorts);
        const uint16_t asked = AntiSpywareEdition(m.Edition()) ? 3 : 2;
        int32_t found = 0;
        if (!Registered(wsc.operator->(), asked, shorts, &found)) return 1;
        Records removal;
        for (uint16_t i = 0; i < asked; ++i) {
            if (found & shorts.Items()[i]->type) removal.Keep(removal.Short(shorts.Items()[i]->type));
        }
        if (removal.Count() == 0) return 0;
        return Counted(m, wsc->UnregisterProducts(removal.Count(), removal.Items(), folder.c_str()),
                       u"security center: removal failed")
                   ? 0
                   : 1;
    });
}

// ---- states --------------------------------------------------------------------------------

bool UpdateAntivirusState(CDiagnosticManager& m) {
    return Guarded(u"security center: anti-virus state stopped by an exception", false, [&]() -> bool {
        if (GaveUp(m)) return false;
        if (!Integrated(m) || !m.Owner().ProbeAntivirus() || Stopping()) return true;
        CDiagnosticManager::MainLockGuard main(m);
        if (!main) return false;
        if (!m.Catalog().HasItem(5)) return true;
        StatusEntry av{};
        StatusEntry advanced{};
        const bool haveAv = m.Store().Find(5, &av);
        const bool haveAdvanced = m.Store().Find(21, &advanced);
        if (!haveAv && !haveAdvanced) return true;
        const int32_t active = (haveAv && av.errorId == 1) || (haveAdvanced && advanced.errorId == 1) ? 1 : 0;
        CDiagnosticManager::SecurityCenterLockGuard sc(m);
        Frame wsc(m, true);
        if (!wsc) return false;
        const Texts texts = ReadTexts(m);
        Records records;
        records.Keep(records.Full(kWscAntiVirus, texts, m.Edition(), false, active));
        if (AntiSpywareEdition(m.Edition())) records.Keep(records.Full(kWscAntiSpyware, texts, m.Edition(), false, active));
        return Counted(m, wsc->UpdateProducts(records.Count(), records.Items()),
                       u"security center: anti-virus update failed");
    });
}

bool PushFirewallState(CDiagnosticManager& m, bool active) {
    return Guarded(u"security center: firewall state stopped by an exception", false, [&]() -> bool {
        if (GaveUp(m)) return false;
        if (!Integrated(m) || !m.Owner().ProbeFirewall() || Stopping()) return true;
        CDiagnosticManager::MainLockGuard main(m);
        if (!main) return false;
        if (!m.Catalog().HasItem(11)) return true;
        CDiagnosticManager::SecurityCenterLockGuard sc(m);
        Frame wsc(m, true);
        if (!wsc) return false;
        Records records;
        records.Keep(records.Full(kWscFirewall, ReadTexts(m), m.Edition(), false, active ? 1 : 0));
        return Counted(m, wsc->UpdateProducts(1, records.Items()), u"security center: firewall update failed");
    });
}

bool UpdateFirewallState(CDiagnosticManager& m) {
    return Guarded(u"security center: firewall state stopped by an exception", false, [&]() -> bool {
        bool active = false;
        {
            CDiagnosticManager::MainLockGuard main(m);
            if (!main) return false;
            StatusEntry firewall{};
            StatusEntry rules{};
            if (!m.Store().Find(11, &firewall)) {
                // An edition without a firewall item never stores one: nothing to keep in step.
                return !m.Catalog().HasItem(11);
            }
            active = firewall.errorId == 1 && (!m.Store().Find(12, &rules) || rules.errorId == 1);
        }
        if (active) {
            const bool pushed = PushFirewallState(m, true);
            EnableFirewallControl(m);
            return pushed;
        }
        DisableFirewallControl(m);
        return PushFirewallState(m, false);
    });
}

// ---- firewall control -------------------------------------------------------------------------

void EnableFirewallControl(CDiagnosticManager& m) {
    Guarded(u"security center: firewall control stopped by an exception", 0, [&] {
        if (m.Edition() <= 11) return 0;
        std::u16string name;
        if (m.Session() == nullptr || !m.Session()->GetString(kCfgFirewallName, &name)) return 0;
        CDiagnosticManager::SecurityCenterLockGuard sc(m);
        Frame wsc(m, false);
        if (!wsc) return 0;
        const WscFirewallRequest request{name.c_str(), 1, m.Owner().FirewallControlAtBoot() ? 1 : 0};
        const int32_t result = wsc->FirewallControl(&request);
        if (result != kWscDone) TraceError(kTraceSource, 12, u"security center: firewall control not registered", result);
        return 0;
    });
}

void DisableFirewallControl(CDiagnosticManager& m) {
    Guarded(u"security center: firewall control stopped by an exception", 0, [&] {
        if (m.Edition() <= 11) return 0;
        CDiagnosticManager::SecurityCenterLockGuard sc(m);
        Frame wsc(m, false);
        if (!wsc) return 0;
        const WscFirewallRequest request{nullptr, 0, 0};
        const int32_t result = wsc->FirewallControl(&request);
        if (result != kWscDone) TraceError(kTraceSource, 13, u"security center: firewall control not removed", result);
        return 0;
    });
}

void ReleaseSecurityCenter(CDiagnosticManager& m) {
    DisableFirewallControl(m);
    CDiagnosticManager::SecurityCenterLockGuard sc(m);
    while (SecurityCenterBindings() > 0) UnbindSecurityCenterLibrary();
}

}  // namespace autodiag
