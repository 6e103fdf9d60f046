#include "memory_diagnostic.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>

#include <tarv/agent/component_query.h>
#include <tarv/agent/host.h>
#include <tarv/framework/config.h>
#include <tarv/platform/clock.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/process.h>
#include <tarv/platform/processinfo.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sync.h>

#include "config_read.h"
#include "guest.h"
#include "items.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0xC0B2E33F, 0x39F5, 0x4431,
                                     {0x95, 0x9B, 0xFB, 0xD2, 0x80, 0xDB, 0xFC, 0x48}};
// The items of the module's own rows, by id.
constexpr auto kOwnItems = [] {
    std::array<uint32_t, CountRows([](const ItemRow& row) { return row.provider == kOwnProvider; })> ids{};
    size_t n = 0;
    for (const ItemRow& row : kItems) {
        if (row.provider != kOwnProvider) continue;
        ids[n] = row.id;
        for (size_t i = n++; i > 0 && ids[i] < ids[i - 1]; --i) std::swap(ids[i], ids[i - 1]);
    }
    return ids;
}();
constexpr const char16_t* kWatched[] = {u"xavohost.exe", u"wixtservice.exe", u"zelkhost.exe", u"celvsvc.exe"};
constexpr uint64_t kMiB = 1048576;
constexpr size_t kMostCommandLine = 32767;

CLock& InstanceLock() {
    static CLock lock;
    return lock;
}
CMemoryDiagnostic* g_instance TARV_GUARDED_BY(InstanceLock()) = nullptr;
volatile int32_t g_live = 0;

// The module's values: read and set by checks on any thread.
volatile int32_t g_warmUpOver = 0;
volatile int32_t g_shortWarmUp = 0;
volatile uint32_t g_hostFailures = 0;
volatile uint32_t g_hostSeries = 0;

// Milliseconds of the tick count without its 49.7-day wrap, and when the
// module first asked (its elapsed time stands in for an unreadable uptime).
uint64_t g_tickExtended = 0;  // (wraps << 32) | last tick
uint64_t g_moduleStart = 0;   // its time plus one; 0 until the module first asks
uint64_t MonotonicMs() {
    const uint32_t now = plat::GetTickCount();
    uint64_t old = __atomic_load_n(&g_tickExtended, __ATOMIC_ACQUIRE);
    for (;;) {
        uint64_t high = old >> 32;
        if (now < static_cast<uint32_t>(old)) ++high;
        const uint64_t next = (high << 32) | now;
        if (__atomic_compare_exchange_n(&g_tickExtended, &old, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            return next;
        }
    }
}
uint64_t ModuleStartMs() {
    uint64_t stored = __atomic_load_n(&g_moduleStart, __ATOMIC_ACQUIRE);
    if (stored == 0) {
        const uint64_t first = MonotonicMs() + 1;
        stored = __atomic_compare_exchange_n(&g_moduleStart, &stored, first, false, __ATOMIC_ACQ_REL,
                                             __ATOMIC_ACQUIRE)
                     ? first
                     : stored;  // another thread's first ask came first
    }
    return stored - 1;
}

bool Load(volatile int32_t* flag) { return __atomic_load_n(flag, __ATOMIC_SEQ_CST) != 0; }
void Set(volatile int32_t* flag) { __atomic_store_n(flag, 1, __ATOMIC_SEQ_CST); }

// The host's transport, asked of the host object itself.
TarvPtr<IConfigTransport> HostTransport() {
    return TarvQuery<IConfigTransport>(Module().host);
}

bool SameName(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = *a >= u'A' && *a <= u'Z' ? static_cast<char16_t>(*a + 32) : *a;
        char16_t y = *b >= u'A' && *b <= u'Z' ? static_cast<char16_t>(*b + 32) : *b;
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// A path as two names of one place compare: without the \\?\ prefix
// (\\?\UNC\ back to \\), and with each short (8.3) name in its long form
// where the path exists.
std::u16string ComparablePath(std::u16string path) {
    if (path.rfind(u"\\\\?\\UNC\\", 0) == 0) {
        path = u"\\\\" + path.substr(8);
    } else if (path.rfind(u"\\\\?\\", 0) == 0) {
        path = path.substr(4);
    }
    std::vector<char16_t> buffer(plat::kMaxPath + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t n = plat::GetLongPathNameW(path.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (n == 0) break;  // not there as written: compared as it stands
        if (n < buffer.size()) return std::u16string(buffer.data(), n);
        buffer.resize(n + 1);
    }
    return path;
}

bool StartsWithFolder(const std::u16string& path, const std::u16string& folder) {
    if (path.size() <= folder.size()) return false;
    return SameName(std::u16string(path, 0, folder.size()).c_str(), folder.c_str());
}

// Opened with the least access that reads the counters.
bool OpenForCounters(uint32_t pid, plat::ScopedHandle* out) {
    out->reset(plat::OpenProcess(plat::kProcessQueryLimitedInformation | plat::kProcessVmRead, false, pid));
    if (!*out) {
        // Before Windows Vista only the full query right reads the counters.
        out->reset(plat::OpenProcess(plat::kProcessQueryInformation | plat::kProcessVmRead, false, pid));
    }
    return static_cast<bool>(*out);
}

bool IsOurs(plat::Handle process, const std::optional<std::u16string>& folder) {
    if (!folder) return true;  // nothing to tell ours by
    char16_t path[1024];
    uint32_t size = 1024;
    if (!plat::QueryFullProcessImageNameW(process, path, &size)) return false;
    return StartsWithFolder(ComparablePath(std::u16string(path, size)), *folder);
}

std::optional<uint32_t> RegistryNumber(plat::RegKey* key, const char16_t* name) {
    uint32_t type = 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    if (plat::RegQueryValueExW(key, name, &type, &value, &size) != 0 || type != plat::kRegDword ||
        size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// ---- life ---------------------------------------------------------------------------

CMemoryDiagnostic::CMemoryDiagnostic() { LoadSettings(); }

CMemoryDiagnostic* CMemoryDiagnostic::GetInstance() {
    ModuleStartMs();
    CLockGuard guard(InstanceLock());
    if (g_instance != nullptr) {
        g_instance->AddRef();
        return g_instance;
    }
    g_instance = new (std::nothrow) CMemoryDiagnostic;
    if (g_instance == nullptr) {
        TraceError(kTraceSource, 1, u"memory: no memory for the diagnostic");
        return nullptr;
    }
    plat::InterlockedIncrement(&g_live);
    return g_instance;  // the first reference goes to the caller
}

CMemoryDiagnostic* CMemoryDiagnostic::Existing() {
    CLockGuard guard(InstanceLock());
    if (g_instance != nullptr) g_instance->AddRef();
    return g_instance;
}

int32_t CMemoryDiagnostic::LiveInstances() { return __atomic_load_n(&g_live, __ATOMIC_SEQ_CST); }

int32_t CMemoryDiagnostic::AddRef() { return refs_.Increment(); }

int32_t CMemoryDiagnostic::Release() {
    // Under the lock, so that GetInstance never hands out one being ended.
    CLockGuard guard(InstanceLock());
    const int32_t left = refs_.Decrement();
    if (left == 0) {
        if (g_instance == this) g_instance = nullptr;
        plat::InterlockedDecrement(&g_live);
        DeletingDestructor(1);
    }
    return left;
}

TarvResult CMemoryDiagnostic::QueryInterface(TarvIid iid, void** out) {
    return TarvQueryAnswer(this, iid == IDiagnostic::kIid, static_cast<IDiagnostic*>(this), out, this);
}

void* CMemoryDiagnostic::DeletingDestructor(uint32_t flags) {
    this->~CMemoryDiagnostic();
    if (flags & 1) ::operator delete(this);
    return this;
}

void CMemoryDiagnostic::ForgetModuleValues() {
    __atomic_store_n(&g_warmUpOver, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_shortWarmUp, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_hostFailures, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_hostSeries, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_moduleStart, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_tickExtended, 0u, __ATOMIC_SEQ_CST);
}

int32_t CMemoryDiagnostic::GetItems(const uint32_t** items, uint16_t* count) {
    if (items != nullptr) *items = kOwnItems.data();
    if (count != nullptr) *count = static_cast<uint16_t>(kOwnItems.size());
    return 1;
}

uint64_t CMemoryDiagnostic::MemoryLimit() const {
    CLockGuard guard(lock_);
    return limit_;
}
bool CMemoryDiagnostic::LimitActive() const {
    CLockGuard guard(lock_);
    return active_;
}
uint32_t CMemoryDiagnostic::Interval() const {
    CLockGuard guard(lock_);
    return interval_;
}
std::vector<std::u16string> CMemoryDiagnostic::RestartList() const {
    CLockGuard guard(lock_);
    return restart_;
}

// ---- settings --------------------------------------------------------------------------

void CMemoryDiagnostic::LoadSettings() {
    try {
        bool active = LimitActive();
        uint32_t mib = static_cast<uint32_t>(std::min<uint64_t>(MemoryLimit() / kMiB, UINT32_MAX));
        uint32_t interval = Interval();
        const bool configured = Module().guest != nullptr && Module().guest->ReadMemoryLimits(&active, &mib, &interval);
        plat::ScopedRegKey key;
        const bool keyed = plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"Software\\Vorna Security\\Vorna Service Host",
                                               0, plat::kKeyRead | plat::kKeyWow64_32Key, key.receive()) == 0;
        CLockGuard guard(lock_);
        if (configured) {
            active_ = active;
            limit_ = uint64_t{mib} * kMiB;
            interval_ = interval;
        }
        if (keyed) {
            if (auto v = RegistryNumber(key.get(), u"MemoryLimitSize")) limit_ = uint64_t{*v} * kMiB;
            if (auto v = RegistryNumber(key.get(), u"MemoryLimitActive")) active_ = *v == 1;
            if (auto v = RegistryNumber(key.get(), u"MemoryLimitInterval")) interval_ = *v;
        }
    } catch (...) {
        TraceError(kTraceSource, 2, u"memory: settings not loaded");
    }
}

// ---- checks ------------------------------------------------------------------------------

bool CMemoryDiagnostic::WarmingUp() {
    if (Load(&g_warmUpOver)) return false;
    TarvPtr<IConfigTransport> transport = HostTransport();
    uint32_t threshold = Interval();
    if (Load(&g_shortWarmUp)) {
        threshold = kShortWarmUp;
    } else {
        bool shortWarmUp = false;
        if (ReadStored(transport.Get(), kCfgShortWarmUp, &shortWarmUp) && shortWarmUp) {
            Set(&g_shortWarmUp);
            threshold = kShortWarmUp;
        }
    }
    uint32_t uptime = 0;
    if (!ReadStored(transport.Get(), kCfgHostUptime, &uptime)) {
        // An uptime that cannot be read would keep the items in order for
        // ever: the module's own time stands in.
        uptime = static_cast<uint32_t>((MonotonicMs() - ModuleStartMs()) / 1000);
        TraceInfo(kTraceSource, 3, u"memory: host uptime unreadable; module time used", uptime);
    }
    if (uptime < threshold) return true;
    Set(&g_warmUpOver);
    return false;
}

int32_t CMemoryDiagnostic::Check(uint32_t itemId, int32_t pair[2]) {
    if (pair == nullptr) return 1;
    try {
        if (WarmingUp()) {
            pair[0] = 1;
            return 1;
        }
        if (itemId == kItemHostHealth) {
            pair[0] = CheckHostHealth(&pair[1]);
        } else {
            pair[0] = CheckMemory();
        }
    } catch (...) {
        TraceError(kTraceSource, 4, u"memory: check stopped by an allocation failure", itemId);
        pair[0] = 1;
    }
    return 1;
}

int32_t CMemoryDiagnostic::CheckHostHealth(int32_t* extended) {
    // The host is asked outside the object's lock, which only the lists take.
    TarvPtr<IConfigTransport> transport = HostTransport();
    bool healthy = true;
    if (transport) {
        uint32_t a = 0;
        if (!ReadStored(transport.Get(), kCfgHostHealthProbe, &a)) {
            TarvPtr<IComponentQuery> components = TarvQuery<IComponentQuery>(Module().host);
            if (components && components->IsPresent(u"GROLAFLT")) healthy = false;
        }
        bool b = false;
        if (healthy && !ReadStored(transport.Get(), kCfgAdvancedProtectionEnabled, &b)) healthy = false;
    }
    CLockGuard guard(lock_);
    restart_.clear();  // no name of an earlier memory check is restarted for the host
    if (healthy) return 1;
    restart_.push_back(u"xavohost.exe");
    const uint32_t n = __atomic_fetch_add(&g_hostFailures, 1u, __ATOMIC_SEQ_CST);
    if (n % 30 == 0) __atomic_fetch_add(&g_hostSeries, 1u, __ATOMIC_SEQ_CST);
    *extended = static_cast<int32_t>(__atomic_load_n(&g_hostSeries, __ATOMIC_SEQ_CST));
    TraceInfo(kTraceSource, 5, u"memory: host unhealthy, failures", n + 1);
    return kErrorHostHealth;
}

int32_t CMemoryDiagnostic::CheckMemory() {
    // Only processes of the agent's own folder count: a process someone else
    // names like one of ours restarts nothing.
    std::optional<std::u16string> folder;
    {
        TarvPtr<IConfigTransport> transport = HostTransport();
        std::u16string install;
        if (ReadStored(transport.Get(), kCfgInstallFolder, &install)) folder = ProgramFolder(install);
        if (folder) folder = ProgramFolder(ComparablePath(*folder));
    }
    struct Pair {
        const char16_t* name;
        uint32_t pid;
    };
    std::vector<Pair> pairs;
    {
        plat::ScopedHandle snapshot(plat::CreateToolhelp32Snapshot(plat::kTh32csSnapProcess, 0));
        if (!snapshot) {
            TraceError(kTraceSource, 6, u"memory: no process snapshot", plat::GetLastError());
        } else {
            plat::ProcessEntry32 entry{};
            for (bool more = plat::Process32FirstW(snapshot.get(), &entry); more;
                 more = plat::Process32NextW(snapshot.get(), &entry)) {
                entry.szExeFile[259] = 0;
                for (const char16_t* watched : kWatched) {
                    if (SameName(entry.szExeFile, watched)) pairs.push_back({watched, entry.th32ProcessID});
                }
            }
        }
    }
    const uint64_t now = MonotonicMs() / 1000 + 1;
    CLockGuard guard(lock_);
    restart_.clear();
    if (pairs.empty()) exceededSince_ = 0;
    bool over = false;
    bool failed = false;
    for (const Pair& p : pairs) {
        plat::ScopedHandle process;
        if (!OpenForCounters(p.pid, &process) || !IsOurs(process.get(), folder)) continue;
        plat::ProcessMemoryCountersEx counters{};
        counters.cb = sizeof counters;
        if (!plat::GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) continue;
        if (uint64_t{counters.PrivateUsage} < limit_) continue;
        over = true;
        if (exceededSince_ == 0) exceededSince_ = now;
        if (now - exceededSince_ >= interval_) {
            restart_.push_back(p.name);
            failed = true;
        }
    }
    if (!over) exceededSince_ = 0;
    return failed ? kErrorMemoryLimit : 1;
}

// ---- repair --------------------------------------------------------------------------------

std::optional<std::u16string> CMemoryDiagnostic::ProgramFolder(const std::u16string& installFolder) {
    std::u16string folder = installFolder;
    const bool drive = folder.size() >= 3 && ((folder[0] | 0x20) >= u'a' && (folder[0] | 0x20) <= u'z') &&
                       folder[1] == u':' && folder[2] == u'\\';
    const bool unc = folder.size() >= 3 && folder[0] == u'\\' && folder[1] == u'\\' && folder[2] != u'\\';
    if ((!drive && !unc) || folder.find(u'"') != std::u16string::npos ||
        folder.find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    if (folder.back() != u'\\') folder += u'\\';
    return folder;
}

std::u16string CMemoryDiagnostic::RestartCommandLine(const std::u16string& programFolder,
                                                     const std::vector<std::u16string>& names) {
    std::u16string line = u"\"" + programFolder + u"XAVOCU.EXE\" /restartservices";
    std::vector<std::u16string> seen;
    for (const std::u16string& name : names) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        line += u" " + name;
    }
    return line;
}

bool CMemoryDiagnostic::Repair(int32_t errorId) {
    try {
        if (errorId != kErrorHostHealth && !LimitActive()) return true;
        TarvPtr<IConfigTransport> transport = HostTransport();
        std::u16string install;
        if (!transport || !ReadStored(transport.Get(), kCfgInstallFolder, &install)) {
            TraceError(kTraceSource, 7, u"repair: install folder unreadable");
            return false;
        }
        const std::optional<std::u16string> folder = ProgramFolder(install);
        if (!folder) {
            TraceError(kTraceSource, 8, u"repair: install folder is no absolute folder; nothing started");
            return false;
        }
        std::u16string line = RestartCommandLine(*folder, RestartList());
        if (line.size() > kMostCommandLine) {
            TraceError(kTraceSource, 9, u"repair: command line too long", static_cast<int64_t>(line.size()));
            return false;
        }
        const std::u16string program = *folder + u"XAVOCU.EXE";
        plat::StartupInfo startup{};
        plat::ProcessInformation info{};
        if (!plat::CreateProcessW(program.c_str(), line.data(), false, 0, nullptr, startup, &info)) {
            TraceError(kTraceSource, 10, u"repair: the tool did not start", plat::GetLastError());
            return false;
        }
        plat::CloseHandle(info.process);
        plat::CloseHandle(info.thread);
        return true;
    } catch (...) {
        TraceError(kTraceSource, 11, u"repair: stopped by an allocation failure");
        return false;
    }
}

}  // namespace autodiag
