#include "system_constants.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include <tarv/agent/host_init.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/values.h>
#include <tarv/modules/trace.h>
#include <tarv/platform/clock.h>
#include <tarv/platform/codepage.h>
#include <tarv/platform/hostname.h>
#include <tarv/platform/module.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/process.h>
#include <tarv/platform/processinfo.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sysinfo.h>
#include <tarv/platform/systemtime.h>
#include <tarv/platform/time.h>

#include "product_folders.h"
#include "runtime_libraries.h"
#include "serializable_list_int.h"
#include "version_file.h"

namespace ctrlcfg {

namespace {
using namespace tarv_module;

// Messages of this file: 1 creation; 2 the machine id; 3 a reference time
// refused; 4 a counter or a registry fact not read; 5 the host name; 6 a
// call that raised.
constexpr plat::Guid kTraceFile{
    0x7A41C2D8, 0x3E95, 0x4B07, {0xB1, 0x6C, 0x58, 0x0F, 0xE2, 0x94, 0xA7, 0x3D}};

constexpr int64_t kThirtyDays = 30 * 24 * 3600;
constexpr int64_t kNs = 1000000000;

// Filled on first successful use, shared by every object of the module and
// filled under one lock (two first reads no longer race on a text).
struct Caches {
    CLock lock;
    std::u16string installWide TARV_GUARDED_BY(lock);
    std::string installUtf8 TARV_GUARDED_BY(lock);
    std::u16string dataWide TARV_GUARDED_BY(lock);
    std::string dataNarrow TARV_GUARDED_BY(lock);
    bool oobeLookedUp TARV_GUARDED_BY(lock) = false;
    void* oobe TARV_GUARDED_BY(lock) = nullptr;
};
Caches g_caches;

using OobeCompleteFn = int32_t(TARV_WINAPI*)(int32_t* complete);

bool IsNarrow(ITarvSerializable* out) { return TarvSameTypeName(out->GetTypeName(), TarvTypeName::kString); }

int64_t UtcNow() {
    plat::FileTime ft;
    plat::GetSystemTimeAsFileTime(&ft);
    return plat::UnixSecondsFromFileTime(ft);
}

template <class T>
ITarvSerializable* NewValue(const T& v) {
    auto* value = new CSimpleSerializable<T>();  // raises std::bad_alloc
    value->SetValue(v);
    return value;
}

template <class T>
TarvResult Answer(ITarvSerializable* out, T value) {
    SetSerializableValue(out, &value);
    return 0;
}

// A registry text of at most `bytes` bytes, terminated by its size.
bool ReadRegText(plat::RegKey* key, const char16_t* name, uint32_t bytes, std::u16string* out) {
    std::u16string buffer(bytes / 2 + 1, u'\0');
    uint32_t type = 0;
    uint32_t size = bytes;
    if (plat::RegQueryValueExW(key, name, &type, buffer.data(), &size) != 0 ||
        (type != plat::kRegSz && type != plat::kRegExpandSz)) {
        return false;
    }
    buffer.resize(size / 2);
    while (!buffer.empty() && buffer.back() == 0) {
        buffer.pop_back();
    }
    *out = std::move(buffer);
    return true;
}

TarvResult ReadMachineGuid(ITarvSerializable* out) {
    plat::ScopedRegKey key;
    std::u16string guid;
    if (plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\Microsoft\\Cryptography", 0,
                            plat::kKeyRead | plat::kKeyWow64_64Key, key.receive()) != 0 ||
        !ReadRegText(key.get(), u"MachineGuid", 1024, &guid)) {
        Trace(kTraceFile, kDetail, 4, u"MachineGuid not read");
        return TARV_E_BADDATA;
    }
    SetSerializableValue(out, guid);
    return 0;
}

TarvResult ReadManagementMode(ITarvSerializable* out) {
    plat::ScopedRegKey key;
    uint32_t mode = 0;
    uint32_t size = sizeof mode;
    if (plat::RegOpenKeyExW(plat::kHkeyLocalMachine,
                            u"SYSTEM\\CurrentControlSet\\Services\\JOVTREML\\Parameters\\Internal", 0,
                            plat::kKeyRead, key.receive()) != 0 ||
        plat::RegQueryValueExW(key.get(), u"ZOVMgmtMode", nullptr, &mode, &size) != 0) {
        Trace(kTraceFile, kDetail, 4, u"ZOVMgmtMode not read");
        return TARV_E_BADDATA;
    }
    return Answer<uint32_t>(out, mode == 1 ? 2u : 1u);
}

TarvResult ReadOobeComplete(ITarvSerializable* out) {
    OobeCompleteFn oobe = nullptr;
    {
        CLockGuard guard(g_caches.lock);
        if (!g_caches.oobeLookedUp) {
            // Looked up once per process, also when it is missing.
            plat::Module* kernel32 = plat::GetModuleHandleW(u"kernel32.dll");
            g_caches.oobe = kernel32 != nullptr ? plat::GetProcAddress(kernel32, "OOBEComplete") : nullptr;
            g_caches.oobeLookedUp = true;
        }
        oobe = reinterpret_cast<OobeCompleteFn>(g_caches.oobe);
    }
    int32_t flag = 1;
    if (oobe != nullptr && oobe(&flag) == 0) {
        flag = 1;
    }
    return Answer<bool>(out, flag == 1);
}

TarvResult ReadDataFolder(ITarvSerializable* out) {
    const bool narrow = IsNarrow(out);
    CLockGuard guard(g_caches.lock);
    // A path the lookup did not finish (the setup key missing or partial)
    // is answered but not kept: the next read looks again.
    if (narrow) {
        std::string answer = g_caches.dataNarrow;
        if (answer.empty()) {
            char buffer[kNarrowFolderBytes];
            const bool whole = GetDataFolderAnsi(buffer);
            answer = buffer;
            if (whole) {
                g_caches.dataNarrow = answer;
            }
        }
        guard.Unlock();
        if (answer.empty()) {
            return TARV_E_BADDATA;
        }
        SetSerializableValue(out, answer.c_str());
        return 0;
    }
    std::u16string answer = g_caches.dataWide;
    if (answer.empty()) {
        char16_t buffer[kInstallFolderUnits];
        buffer[0] = 0;
        const bool whole = GetDataFolder(buffer, kInstallFolderUnits);
        answer = buffer;
        if (whole) {
            g_caches.dataWide = answer;
        }
    }
    guard.Unlock();
    if (answer.empty()) {
        return TARV_E_BADDATA;
    }
    SetSerializableValue(out, answer);
    return 0;
}

TarvResult ReadInstallFolder(ITarvSerializable* out) {
    const bool narrow = IsNarrow(out);
    CLockGuard guard(g_caches.lock);
    if (g_caches.installWide.empty()) {
        char16_t buffer[kInstallFolderUnits];
        if (GetInstallFolder(buffer)) {
            g_caches.installWide = buffer;
        }
    }
    if (narrow && g_caches.installUtf8.empty() && !g_caches.installWide.empty()) {
        // At most 511 bytes and the NUL; a longer path is not converted.
        char utf8[kNarrowFolderBytes];
        if (plat::WideCharToMultiByte(plat::kCpUtf8, g_caches.installWide.c_str(), -1, utf8, sizeof utf8) > 0) {
            g_caches.installUtf8 = utf8;
        }
    }
    const std::u16string wide = g_caches.installWide;
    const std::string utf8 = g_caches.installUtf8;
    guard.Unlock();
    if (narrow) {
        if (utf8.empty()) {
            return TARV_E_BADDATA;
        }
        SetSerializableValue(out, utf8.c_str());
        return 0;
    }
    if (wide.empty()) {
        return TARV_E_BADDATA;
    }
    SetSerializableValue(out, wide);
    return 0;
}

TarvResult ReadHostName(ITarvSerializable* out) {
    char name[256] = {};
    if (plat::gethostname(name, sizeof name) != 0) {
        Trace(kTraceFile, kDetail, 5, u"gethostname failed");
        return TARV_E_NOTAVAILABLE;
    }
    const plat::HostEnt* host = plat::gethostbyname(name);
    if (host == nullptr || host->h_name == nullptr) {
        Trace(kTraceFile, kDetail, 5, u"gethostbyname failed");
        return TARV_E_NOTAVAILABLE;
    }
    if (std::strlen(host->h_name) > 255) {
        return TARV_E_NOTAVAILABLE;
    }
    char16_t wide[256];
    if (plat::MultiByteToWideChar(plat::GetACP(), host->h_name, -1, wide, 256) == 0) {
        return TARV_E_NOTAVAILABLE;
    }
    SetSerializableValue(out, wide);
    return 0;
}

TarvResult ReadMemoryCounter(uint32_t itemId, ITarvSerializable* out) {
    // This process's own pseudo handle: no handle with every right is needed
    // to read its counters.
    plat::ProcessMemoryCountersEx counters{};
    counters.cb = sizeof counters;
    if (!plat::GetProcessMemoryInfo(plat::GetCurrentProcess(), &counters, sizeof counters)) {
        Trace(kTraceFile, kDetail, 4, u"memory counters not read: ", Dec{plat::GetLastError()});
        return TARV_E_BADDATA;
    }
    switch (itemId) {
        case item::kPrivateBytes: return Answer<uint64_t>(out, counters.PrivateUsage);
        case item::kPeakPagefile: return Answer<uint64_t>(out, counters.PeakPagefileUsage);
        case kCfgWorkingSet: return Answer<uint64_t>(out, counters.WorkingSetSize);
        case item::kPeakWorkingSet: return Answer<uint64_t>(out, counters.PeakWorkingSetSize);
        default: return Answer<uint32_t>(out, counters.PageFaultCount);
    }
}

TarvResult ReadThreadCount(ITarvSerializable* out) {
    plat::ScopedHandle snapshot(plat::CreateToolhelp32Snapshot(plat::kTh32csSnapProcess, 0));
    if (!snapshot) {
        Trace(kTraceFile, kDetail, 4, u"no process snapshot: ", Dec{plat::GetLastError()});
        return TARV_E_BADDATA;
    }
    const uint32_t self = plat::GetCurrentProcessId();
    plat::ProcessEntry32 entry{};
    for (bool more = plat::Process32FirstW(snapshot.get(), &entry); more;
         more = plat::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self) {
            return Answer<uint32_t>(out, entry.cntThreads);
        }
    }
    return TARV_E_BADDATA;
}

TarvResult ReadHandleCount(ITarvSerializable* out) {
    uint32_t count = 0;
    if (!plat::GetProcessHandleCount(plat::GetCurrentProcess(), &count)) {
        return TARV_E_BADDATA;
    }
    return Answer<uint32_t>(out, count);
}

// Whole seconds since the process started; 0 when the wall clock went back
// before its start.
bool UptimeSeconds(uint32_t* seconds) {
    plat::FileTime creation{}, exit{}, kernel{}, user{};
    if (!plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
        return false;
    }
    plat::FileTime now{};
    plat::GetSystemTimeAsFileTime(&now);
    const uint64_t a = (uint64_t(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    const uint64_t b = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const uint64_t s = b > a ? (b - a) / 10000000u : 0;
    *seconds = static_cast<uint32_t>(std::min<uint64_t>(s, std::numeric_limits<uint32_t>::max()));
    return true;
}

// One "%hd" of the C library's scanf: white space, a sign, digits, at most
// `width` characters of sign and digits (0: no limit); the number cut to
// 16 bits as the library stores it.
bool ScanShort(std::string_view text, size_t* at, size_t width, int16_t* out) {
    size_t i = *at;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    const size_t limit = width == 0 ? text.size() : std::min(text.size(), i + width);
    bool negative = false;
    if (i < limit && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    const size_t first = i;
    for (; i < limit && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(1) << 40);
    }
    if (i == first) {
        return false;
    }
    *out = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(negative ? -value : value)));
    *at = i;
    return true;
}

}  // namespace

// "%2hd/%2hd/%4hd %hd:%hd:%hd": day, month, year, hour, minute, second; the
// literals must follow at once, the blank takes any white space.
bool ParseBuildDate(std::string_view text, plat::SystemTime* out) {
    int16_t f[6] = {};
    size_t at = 0;
    const char separators[] = {'/', '/', ' ', ':', ':'};
    const size_t widths[] = {2, 2, 4, 0, 0, 0};
    for (size_t k = 0; k < 6; ++k) {
        if (!ScanShort(text, &at, widths[k], &f[k])) {
            return false;
        }
        if (k < 5 && separators[k] != ' ') {
            if (at >= text.size() || text[at] != separators[k]) {
                return false;
            }
            ++at;
        }
    }
    *out = plat::SystemTime{uint16_t(f[2]), uint16_t(f[1]), 0, uint16_t(f[0]), uint16_t(f[3]),
                            uint16_t(f[4]),  uint16_t(f[5]), 0};
    return true;
}

void ForgetConstantCaches() {
    CLockGuard guard(g_caches.lock);
    g_caches.installWide.clear();
    g_caches.installUtf8.clear();
    g_caches.dataWide.clear();
    g_caches.dataNarrow.clear();
    g_caches.oobeLookedUp = false;
    g_caches.oobe = nullptr;
}

uint64_t SteadyNanoseconds() {
    int64_t count = 0, frequency = 0;
    if (!plat::QueryPerformanceCounter(&count) || !plat::QueryPerformanceFrequency(&frequency) || frequency <= 0 ||
        count < 0) {
        return 0;
    }
    const uint64_t c = uint64_t(count), f = uint64_t(frequency);
    return c / f * uint64_t(kNs) + c % f * uint64_t(kNs) / f;
}

// ---- life ---------------------------------------------------------------------

CXAVOModCtrlConsts* CXAVOModCtrlConsts::Create(ITarvHost* host) {
    CXAVOModCtrlConsts* self = new (std::nothrow) CXAVOModCtrlConsts();
    if (self == nullptr) {
        return nullptr;
    }
    try {
        void* got = nullptr;
        if (host != nullptr && host->QueryInterface(IHostInitInfo::kIid, &got) >= 0 && got != nullptr) {
            // Not counted: neither released nor kept.
            auto* info = static_cast<IHostInitInfo*>(got);
            self->Keep(0x4009702u, NewValue<uint32_t>(info->GetValue9()));
            uint32_t words[2] = {0, 0};
            info->GetWordsB(&words[0], &words[1]);
            self->Keep(0x4009703u, NewValue<uint32_t>(words[0]));
            self->Keep(0x4009704u, NewValue<uint32_t>(words[1]));
            info->GetWordsA(&words[0], &words[1]);
            self->Keep(0x4009705u, NewValue<uint32_t>(words[0]));
            self->Keep(0x4009706u, NewValue<uint32_t>(words[1]));
            uint8_t record[8] = {};
            info->GetRecord(record);
            self->Keep(0x4009707u, NewValue<bool>(record[4] != 0));
            self->Keep(0x4009713u, NewValue<uint32_t>(info->GetValue10()));
            self->Keep(kCfgProductEdition, NewValue<uint32_t>(info->GetEdition()));
        }
        self->Keep(kCfgConstantFour, NewValue<uint32_t>(4));
        self->Keep(0x4009722u, NewValue<uint32_t>(2));
        char16_t folder[kInstallFolderUnits];
        if (GetInstallFolder(folder)) {
            for (VersionValue& v : ReadVersionFile(folder)) {
                self->Keep(v.id, NewValue<std::string>(v.value));
            }
        }
    } catch (...) {
        Trace(kTraceFile, kError, 1, u"system constants: no memory");
        self->Release();
        return nullptr;
    }
    Trace(kTraceFile, kDetail, 1, u"system constants: ", Dec{int64_t(self->stored_.size())}, u" kept");
    return self;
}

CXAVOModCtrlConsts::~CXAVOModCtrlConsts() {
    for (Entry& e : stored_) {
        if (e.value != nullptr) {
            e.value->Release();
        }
    }
}

void CXAVOModCtrlConsts::Keep(uint32_t id, ITarvSerializable* value) {
    TarvPtr<ITarvSerializable> adopted(value);
    for (Entry& e : stored_) {
        if (e.id == id) {
            if (e.value != nullptr) {
                e.value->Release();
            }
            e.value = adopted.Detach();
            return;
        }
    }
    stored_.push_back({id, nullptr});  // may raise; the value is still owned
    stored_.back().value = adopted.Detach();
}

ITarvSerializable* CXAVOModCtrlConsts::Stored(uint32_t id) const {
    for (const Entry& e : stored_) {
        if (e.id == id) {
            return e.value;
        }
    }
    return nullptr;
}

std::vector<uint32_t> CXAVOModCtrlConsts::StoredIds() const {
    std::vector<uint32_t> ids;
    for (const Entry& e : stored_) {
        ids.push_back(e.id);
    }
    return ids;
}

// ---- IConfigurable ------------------------------------------------------------

TarvResult CXAVOModCtrlConsts::EnumerateIds(IList<uint32_t>* sink) {
    if (sink == nullptr) {
        return TARV_E_INVALIDARG;
    }
    for (uint32_t id : kComputedConstants) {
        sink->PushBack(&id);
    }
    for (const Entry& e : stored_) {
        uint32_t id = e.id;
        sink->PushBack(&id);
    }
    return 0;
}

TarvResult CXAVOModCtrlConsts::SetValue(int32_t, int32_t, uint32_t itemId, ITarvSerializable* value) {
    return GuardedItemCall(kTraceFile, 6, itemId, [&] { return DoSetValue(itemId, value); });
}

TarvResult CXAVOModCtrlConsts::GetValue(int32_t, uint32_t itemId, ITarvSerializable* out) {
    return GuardedItemCall(kTraceFile, 6, itemId, [&] { return DoGetValue(itemId, out); });
}

bool CXAVOModCtrlConsts::BuildSeconds(int64_t* seconds) const {
    ITarvSerializable* stored = Stored(item::kBuildDate);
    if (stored == nullptr) {
        return false;
    }
    std::string text;
    GetSerializableValue(stored, text);
    plat::SystemTime st{};
    plat::FileTime ft{};
    if (!ParseBuildDate(text, &st) || !plat::SystemTimeToFileTime(&st, &ft)) {
        return false;
    }
    *seconds = plat::UnixSecondsFromFileTime(ft);
    return true;
}

TarvResult CXAVOModCtrlConsts::DoSetValue(uint32_t itemId, ITarvSerializable* value) {
    if (value == nullptr) {
        return TARV_E_INVALIDARG;
    }
    if (itemId != kCfgReferenceTime) {
        return TARV_E_READONLY;
    }
    int64_t v = 0;
    GetSerializableValue(value, v);  // 0 for a value of another type
    int64_t build = 0;
    if (BuildSeconds(&build) && v < build - kThirtyDays) {
        Trace(kTraceFile, kInformation, 3, u"reference time refused: before the build date");
        return TARV_E_REJECTED;
    }
    // A reference the clocks in ns cannot carry is no time at all.
    if (v > std::numeric_limits<int64_t>::max() / kNs || v < std::numeric_limits<int64_t>::min() / kNs) {
        Trace(kTraceFile, kInformation, 3, u"reference time refused: out of range");
        return TARV_E_REJECTED;
    }
    const int64_t wall = UtcNow();
    const uint64_t ns = SteadyNanoseconds();
    CLockGuard guard(referenceLock_);
    reference_ = v;
    wallAtSet_ = wall;
    steadyNsAtSet_ = ns;
    steadyMsAtSet_ = ns / 1000000u;
    return 0;
}

TarvResult CXAVOModCtrlConsts::ReadReference(uint32_t itemId, ITarvSerializable* out) {
    CLockGuard guard(referenceLock_);
    const int64_t reference = reference_;
    const int64_t wallAtSet = wallAtSet_;
    const uint64_t nsAtSet = steadyNsAtSet_;
    const uint64_t msAtSet = steadyMsAtSet_;
    guard.Unlock();
    if (reference == 0) {
        return TARV_E_NOTSET;
    }
    // Sums in unsigned arithmetic: a clock far off wraps instead of
    // overflowing.
    const auto plus = [](int64_t a, uint64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + b); };
    switch (itemId) {
        case kCfgReferenceTime:
            return Answer<int64_t>(out, reference);
        case item::kReferenceByWallClock:
            return Answer<int64_t>(out, plus(reference, static_cast<uint64_t>(UtcNow()) - static_cast<uint64_t>(wallAtSet)));
        case item::kReferenceBySteadyClock: {
            const uint64_t ms = SteadyNanoseconds() / 1000000u - msAtSet;
            return Answer<int64_t>(out, plus(reference, static_cast<uint64_t>((ms + 999) / 1000)));
        }
        default:
            return Answer<int64_t>(out, plus(reference * kNs, SteadyNanoseconds() - nsAtSet));
    }
}

TarvResult CXAVOModCtrlConsts::ReadMachineId(ITarvSerializable* out) {
    CLockGuard guard(machineIdLock_);
    if (machineId_.empty() && LoadMachineIdLibrary(nullptr)) {
        RuntimeLibrary& lib = MachineIdLibrary();
        if (EntryAs<QorMuidInitLibraryFn>(lib, kMuidInit)(1) != 0) {
            const char16_t* text = EntryAs<QorMuidGetMuidFn>(lib, kMuidGet)();
            if (text != nullptr) {
                machineId_ = text;
            }
            EntryAs<QorMuidReleaseLibraryFn>(lib, kMuidRelease)();
        } else {
            Trace(kTraceFile, kError, 2, u"QORMuid.dll did not initialise");
        }
        lib.Release();
    }
    const std::u16string id = machineId_;
    guard.Unlock();
    if (id.empty()) {
        return TARV_E_BADDATA;
    }
    SetSerializableValue(out, id);
    return 0;
}

TarvResult CXAVOModCtrlConsts::DoGetValue(uint32_t itemId, ITarvSerializable* out) {
    if (out == nullptr) {
        return TARV_E_INVALIDARG;
    }
    switch (itemId) {
        case kCfgMachineId: return ReadMachineId(out);
        case kCfgUtcNow: return Answer<int64_t>(out, UtcNow());
        case kCfgSteadyMilliseconds: return Answer<uint64_t>(out, SteadyNanoseconds() / 1000000u);
        case item::kSteadyNanoseconds: return Answer<uint64_t>(out, SteadyNanoseconds());
        case kCfgOobeComplete: return ReadOobeComplete(out);
        case kCfgMachineGuid: return ReadMachineGuid(out);
        case kCfgManagementMode: return ReadManagementMode(out);
        case kCfgDataFolder: return ReadDataFolder(out);
        case kCfgInstallFolder: return ReadInstallFolder(out);
        case kCfgReferenceTime:
        case item::kReferenceByWallClock:
        case item::kReferenceBySteadyClock:
        case item::kReferenceNanoseconds: return ReadReference(itemId, out);
        case kCfgHostName: return ReadHostName(out);
        case item::kPrivateBytes:
        case item::kPeakPagefile:
        case kCfgWorkingSet:
        case item::kPeakWorkingSet:
        case item::kPageFaults: return ReadMemoryCounter(itemId, out);
        case kCfgThreads: return ReadThreadCount(out);
        case item::kHandles: return ReadHandleCount(out);
        case kCfgCleanBoot: return Answer<uint32_t>(out, static_cast<uint32_t>(plat::GetSystemMetrics(plat::kSmCleanBoot)));
        case kCfgHostUptime: {
            uint32_t seconds = 0;
            if (UptimeSeconds(&seconds)) {
                return Answer<uint32_t>(out, seconds);
            }
            break;  // then as a kept value, if there is one
        }
        default:
            break;
    }
    ITarvSerializable* stored = Stored(itemId);
    if (stored == nullptr) {
        return TARV_E_NOTAVAILABLE;
    }
    out->CopyFrom(stored);
    return 0;
}

}  // namespace ctrlcfg
