#include "cache.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <tarv/platform/codepage.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/oleconv.h>
#include <tarv/platform/profile.h>
#include <tarv/platform/time.h>

#include "gather.h"
#include "install.h"
#include "release.h"
#include "text.h"

namespace zelk {
namespace {

const plat::Guid kFile{0x1B7D2C01, 0x4A6E, 0x4F11, {0x8C, 0x21, 0x5D, 0x0E, 0x61, 0x93, 0xA4, 0x06}};

constexpr char16_t kCommon[] = u"COMMON";
constexpr char16_t kProtection[] = u"PROTECTION_STATUS";
constexpr char16_t kSigFiles[] = u"SIG_FILES";
constexpr char16_t kCommStats[] = u"COMMUNICATION_STATS";
constexpr char16_t kDataSearching[] = u"DATA_SEARCHING";
constexpr char16_t kCommStatus[] = u"COMMUNICATION_STATUS";

int64_t Now() {
    plat::FileTime ft;
    plat::GetSystemTimeAsFileTime(&ft);
    return plat::UnixSecondsFromFileTime(ft);
}

// Decimal text of a number, into a buffer of 24 units.
const char16_t* Decimal(char16_t* out, uint64_t magnitude, bool negative = false) {
    char16_t digits[24];
    int n = 0;
    do {
        digits[n++] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int at = 0;
    if (negative) out[at++] = u'-';
    while (n > 0) out[at++] = digits[--n];
    out[at] = 0;
    return out;
}
const char16_t* Signed(char16_t* out, int64_t v) {
    return Decimal(out, v < 0 ? 0 - uint64_t(v) : uint64_t(v), v < 0);
}

// name_index, into a buffer of 48 units.
const char16_t* Key(char16_t* out, const char16_t* name, uint32_t index) {
    size_t n = 0;
    for (; name[n]; ++n) out[n] = name[n];
    char16_t number[24];
    Decimal(number, index);
    for (size_t i = 0; number[i]; ++i) out[n++] = number[i];
    out[n] = 0;
    return out;
}

// The whole cache file as the profile functions write it: "[section]" and
// "key=value" lines ending in CR LF, values trimmed of blanks, structures as
// upper-case hexadecimal with a checksum, in the ANSI code page. Built in
// memory, so it can be written in one piece.
class Writer {
public:
    Writer() { text_.reserve(8192); }
    const std::u16string& Result() const { return text_; }

    void Text(const char16_t* section, const char16_t* key, std::u16string_view value) {
        if (section_ != section) {
            text_ += u'[';
            text_ += section;
            text_ += u"]\r\n";
            section_ = section;
        }
        while (!value.empty() && (value.front() == u' ' || value.front() == u'\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == u' ' || value.back() == u'\t')) value.remove_suffix(1);
        text_ += key;
        text_ += u'=';
        text_ += value;
        text_ += u"\r\n";
    }
    void Number(const char16_t* section, const char16_t* key, int64_t value) {
        char16_t text[24];
        Text(section, key, Signed(text, value));
    }
    void Unsigned(const char16_t* section, const char16_t* key, uint64_t value) {
        char16_t text[24];
        Text(section, key, Decimal(text, value));
    }
    void Flag(const char16_t* section, const char16_t* key, uint8_t value) { Number(section, key, value != 0); }
    void Time(const char16_t* section, const char16_t* key, const SystemTime& value) {
        static constexpr char16_t kHex[] = u"0123456789ABCDEF";
        char16_t text[2 * sizeof value + 3];
        const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
        uint8_t sum = 0;
        size_t n = 0;
        for (size_t i = 0; i < sizeof value; ++i) {
            sum = uint8_t(sum + bytes[i]);
            text[n++] = kHex[bytes[i] >> 4];
            text[n++] = kHex[bytes[i] & 15];
        }
        text[n++] = kHex[sum >> 4];
        text[n++] = kHex[sum & 15];
        text[n] = 0;
        Text(section, key, text);
    }
    // A narrow field of the record (bytes taken as ANSI text). Line breaks
    // are dropped: written as they stand they would start keys and sections
    // of their own.
    void Narrow(const char16_t* section, const char16_t* key, const char* field, size_t capacity) {
        char copy[1041];
        size_t n = 0;
        for (; n < capacity && n + 1 < sizeof copy && field[n] != 0; ++n) copy[n] = field[n];
        copy[n] = 0;
        char16_t* wide = ToWide(copy);
        if (wide == nullptr) throw std::bad_alloc();
        size_t to = 0;
        for (size_t from = 0; wide[from]; ++from)
            if (wide[from] != u'\r' && wide[from] != u'\n') wide[to++] = wide[from];
        wide[to] = 0;
        Text(section, key, wide);
        Free(wide);
    }

private:
    std::u16string text_;
    const char16_t* section_ = nullptr;
};

// Writes the bytes to a new file; false (with the file perhaps in part)
// when any step fails.
bool WriteFileWhole(const char16_t* path, const char* bytes, size_t size) {
    plat::ScopedHandle file(plat::CreateFileW(path, plat::kGenericWrite, 0, plat::kCreateAlways,
                                              plat::kFileAttributeNormal));
    if (!file) {
        Trace(kFile, 1, u"CreateFileW Diagnostic.ini.tmp", plat::GetLastError());
        return false;
    }
    uint32_t written = 0;
    if (!plat::WriteFile(file.get(), bytes, static_cast<uint32_t>(size), &written) || written != size ||
        !plat::FlushFileBuffers(file.get())) {
        Trace(kFile, 2, u"writing Diagnostic.ini.tmp", plat::GetLastError());
        return false;
    }
    return true;
}

void WriteAll(Writer& w, const ProtectionStatus* r) {
    char16_t key[48];
    w.Number(kCommon, u"DiagnosticTime", Now());
    w.Narrow(kCommon, u"ProductID", r->ProductID, sizeof r->ProductID);
    w.Narrow(kCommon, u"ProductVersion", r->ProductVersion, sizeof r->ProductVersion);
    w.Flag(kCommon, u"InstallPending", r->InstallPending);
    w.Time(kCommon, u"LastSigDate", r->LastSigDate);
    w.Narrow(kCommon, u"MUID", r->MUID, sizeof r->MUID);
    w.Flag(kCommon, u"GlobalAudit", r->GlobalAudit);

    const uint32_t protections = r->Protections && r->ProtectionExtras
                                     ? (r->ProtectionCount < kProtectionSlots ? r->ProtectionCount : kProtectionSlots)
                                     : 0;
    w.Unsigned(kProtection, u"Count", protections);
    for (uint32_t i = 0; i < protections; ++i) {
        const ProtectionEntry& e = r->Protections[i];
        const ProtectionExtra& x = r->ProtectionExtras[i];
        w.Number(kProtection, Key(key, u"ProtectionID_", i), e.ProtectionID);
        w.Number(kProtection, Key(key, u"UnitID_", i), e.UnitID);
        w.Flag(kProtection, Key(key, u"Installed_", i), e.Installed);
        w.Flag(kProtection, Key(key, u"Started_", i), e.Started);
        w.Flag(kProtection, Key(key, u"Activated_", i), e.Activated);
        w.Flag(kProtection, Key(key, u"Coherence_", i), e.Coherence);
        w.Number(kProtection, Key(key, u"Requirements_", i), e.Requirements);
        w.Number(kProtection, Key(key, u"Error_", i), x.Error);
        if (!x.Value) continue;
        int32_t value = 0;
        std::memcpy(&value, x.Value.get(), sizeof value);
        switch (e.ProtectionID) {
            case kProtectionTelsing: w.Number(kProtection, Key(key, u"TelsingMode_", i), value); break;
            case kProtectionIndex: w.Number(kProtection, Key(key, u"IndexStatus_", i), value); break;
            case kProtectionRemoteDesktop: w.Number(kProtection, Key(key, u"RDPStatus_", i), value); break;
            case kProtectionShadowCopy: {
                SystemTime st;
                std::memcpy(&st, x.Value.get(), sizeof st);
                w.Time(kProtection, Key(key, u"LastSnapshot_", i), st);
                break;
            }
        }
    }

    const uint32_t sigFiles = r->SigFiles ? r->SigFileCount : 0;
    w.Unsigned(kSigFiles, u"Count", sigFiles);
    for (uint32_t i = 0; i < sigFiles; ++i) {
        const SigFileEntry& s = r->SigFiles[i];
        w.Number(kSigFiles, Key(key, u"Type_", i), s.Type);
        w.Number(kSigFiles, Key(key, u"Subtype_", i), s.Subtype);
        w.Time(kSigFiles, Key(key, u"DateTime_", i), s.DateTime);
    }

    const uint32_t stats = r->CommStats ? r->CommStatsCount : 0;
    w.Unsigned(kCommStats, u"Count", stats);
    for (uint32_t i = 0; i < stats; ++i) {
        const CommStatEntry& s = r->CommStats[i];
        w.Number(kCommStats, Key(key, u"ModuleType_", i), s.ModuleType);
        w.Unsigned(kCommStats, Key(key, u"ErrorCount_", i), s.ErrorCount);
        w.Time(kCommStats, Key(key, u"LastErrorDate_", i), s.LastErrorDate);
        w.Time(kCommStats, Key(key, u"LastSuccessDate_", i), s.LastSuccessDate);
        w.Unsigned(kCommStats, Key(key, u"SuccessCount_", i), s.SuccessCount);
        w.Unsigned(kCommStats, Key(key, u"TotalBytes_", i), s.TotalBytes);
        w.Unsigned(kCommStats, Key(key, u"TotalTime_", i), s.TotalTime);
    }

    if (const DataSearchingInfo* d = r->DataSearching.get()) {
        w.Narrow(kDataSearching, u"IndexPath", d->IndexPath, sizeof d->IndexPath);
        w.Unsigned(kDataSearching, u"IndexSize", d->IndexSize);
        w.Unsigned(kDataSearching, u"IndexMaxSize", d->IndexMaxSize);
        w.Unsigned(kDataSearching, u"IndexFreeDiskPercent", d->IndexFreeDiskPercent);
        w.Time(kDataSearching, u"LastIndexingDateTime", d->LastIndexingDateTime);
        w.Unsigned(kDataSearching, u"lastIndexingElapsedTime", d->lastIndexingElapsedTime);
        w.Unsigned(kDataSearching, u"IndexTermCount", d->IndexTermCount);
        w.Unsigned(kDataSearching, u"IndexFileCount", d->IndexFileCount);
        w.Number(kDataSearching, u"IndexMode", d->IndexMode);
    }

    const uint32_t status = r->CommStatus ? r->CommStatusCount : 0;
    w.Unsigned(kCommStatus, u"Count", status);
    for (uint32_t i = 0; i < status; ++i) {
        w.Number(kCommStatus, Key(key, u"ModuleType_", i), r->CommStatus[i].ModuleType);
        w.Flag(kCommStatus, Key(key, u"Offline_", i), r->CommStatus[i].Offline);
    }
}

// --- reading ---------------------------------------------------------------

bool SameName(const char16_t* a, const char16_t* b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    while (*a && lower(*a) == lower(*b)) ++a, ++b;
    return *a == 0 && *b == 0;
}

// The keys of one section, as the file really has them: counts in the file
// are held against them before anything is allocated or read.
class KeySet {
public:
    KeySet(const char16_t* section, const char16_t* file) {
        for (uint32_t size = 4096; size <= (1u << 20); size *= 4) {
            Free(keys_);
            keys_ = static_cast<char16_t*>(Qmalloc(size * sizeof(char16_t), 0));
            if (keys_ == nullptr) return;
            const uint32_t n = plat::GetPrivateProfileStringW(section, nullptr, u"", keys_, size, file);
            if (n + 2 < size) {
                for (const char16_t* k = keys_; *k; k += Length(k) + 1) ++count_;
                return;
            }
        }
        for (const char16_t* k = keys_; k && *k; k += Length(k) + 1) ++count_;  // as many as it could take
    }
    ~KeySet() { Free(keys_); }
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;

    uint32_t Count() const { return count_; }
    bool Has(const char16_t* key) const {
        for (const char16_t* k = keys_; k && *k; k += Length(k) + 1)
            if (SameName(k, key)) return true;
        return false;
    }

private:
    char16_t* keys_ = nullptr;
    uint32_t count_ = 0;
};

class Reader {
public:
    explicit Reader(const char16_t* file) : file_(file) {}

    uint32_t Number(const char16_t* section, const char16_t* key, int32_t def = 0) {
        return plat::GetPrivateProfileIntW(section, key, def, file_);
    }
    uint8_t Flag(const char16_t* section, const char16_t* key) { return Number(section, key) != 0 ? 1 : 0; }
    // A damaged or missing value leaves the field as it is: the profile
    // functions may write part of it before they find the damage.
    bool Time(const char16_t* section, const char16_t* key, SystemTime* field) {
        SystemTime st{};
        if (!plat::GetPrivateProfileStructW(section, key, &st, sizeof st, file_)) return false;
        *field = st;
        return true;
    }
    // Text (ANSI) into a narrow field, cut to it at a character boundary.
    void Narrow(const char16_t* section, const char16_t* key, char* field, size_t capacity, uint32_t units) {
        char16_t text[1041];
        if (units > 1041) units = 1041;
        plat::GetPrivateProfileStringW(section, key, u"", text, units, file_);
        if (!CopyNarrowCut(text, plat::kCpAcp, field, capacity)) field[0] = 0;
    }
    // A decimal number of 64 bits; false for anything else.
    bool Number64(const char16_t* section, const char16_t* key, bool allowSign, int64_t* out) {
        char16_t text[256];
        plat::GetPrivateProfileStringW(section, key, u"", text, 256, file_);
        size_t i = 0;
        const bool negative = allowSign && text[0] == u'-';
        if (text[0] == u'-' || text[0] == u'+') {
            if (!allowSign) return false;
            ++i;
        }
        if (text[i] == 0) return false;
        uint64_t m = 0;
        for (; text[i]; ++i) {
            if (text[i] < u'0' || text[i] > u'9') return false;
            const uint64_t d = uint64_t(text[i] - u'0');
            if (m > (UINT64_MAX - d) / 10) return false;
            m = m * 10 + d;
        }
        if (allowSign && m > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return false;
        *out = negative ? int64_t(0 - m) : int64_t(m);
        return true;
    }
    uint64_t Unsigned64(const char16_t* section, const char16_t* key) {
        int64_t v = 0;
        return Number64(section, key, false, &v) ? uint64_t(v) : 0;
    }

private:
    const char16_t* file_;
};

// Count of a section held against what the file holds; *damaged when the
// file claims more than it has (or than limit).
uint32_t Bounded(uint32_t count, uint32_t limit, bool* damaged) {
    if (count <= limit) return count;
    *damaged = true;
    return limit;
}

void ReadProtections(Reader& rd, const char16_t* file, ProtectionStatus* r, bool* damaged) {
    ProtectionEntry* entries = Calloc<ProtectionEntry>(kProtectionSlots);
    ProtectionExtra* extras = Calloc<ProtectionExtra>(kProtectionSlots);
    if (entries == nullptr || extras == nullptr) {
        Free(entries);
        Free(extras);
        Trace(kFile, 5, u"no memory for the cached protections", kProtectionSlots);
        return;
    }
    r->Protections.set(entries);
    r->ProtectionExtras.set(extras);
    KeySet keys(kProtection, file);
    const uint32_t count = Bounded(Bounded(rd.Number(kProtection, u"Count"), kProtectionSlots, damaged),
                                   keys.Count(), damaged);
    char16_t key[48];
    for (uint32_t i = 0; i < count; ++i) {
        ProtectionEntry& e = entries[i];
        ProtectionExtra& x = extras[i];
        e.ProtectionID = int32_t(rd.Number(kProtection, Key(key, u"ProtectionID_", i)));
        e.UnitID = int32_t(rd.Number(kProtection, Key(key, u"UnitID_", i)));
        e.Installed = rd.Flag(kProtection, Key(key, u"Installed_", i));
        e.Started = rd.Flag(kProtection, Key(key, u"Started_", i));
        e.Activated = rd.Flag(kProtection, Key(key, u"Activated_", i));
        e.Coherence = rd.Flag(kProtection, Key(key, u"Coherence_", i));
        e.Requirements = int32_t(rd.Number(kProtection, Key(key, u"Requirements_", i)));
        x.ProtectionID = e.ProtectionID;
        x.Error = int32_t(rd.Number(kProtection, Key(key, u"Error_", i)));
        const int32_t numbers[3] = {int32_t(rd.Number(kProtection, Key(key, u"TelsingMode_", i), -1)),
                                    int32_t(rd.Number(kProtection, Key(key, u"IndexStatus_", i), -1)),
                                    int32_t(rd.Number(kProtection, Key(key, u"RDPStatus_", i), -1))};
        SystemTime snapshot{};
        const bool haveSnapshot = rd.Time(kProtection, Key(key, u"LastSnapshot_", i), &snapshot) && snapshot.wYear != 0;
        const int32_t* number = nullptr;
        for (const int32_t& n : numbers)
            if (n != -1) {
                number = &n;
                break;
            }
        if (number == nullptr && !haveSnapshot) continue;
        void* block = Qmalloc(16, 0);
        if (block == nullptr || !Ptr32<void>::fits(block)) {
            Free(block);
            continue;
        }
        std::memset(block, 0, 16);
        if (number) std::memcpy(block, number, sizeof *number);
        else std::memcpy(block, &snapshot, sizeof snapshot);
        x.Value.set(block);
    }
    r->ProtectionCount = count;
}

template <class T>
T* Elements(Reader& rd, const char16_t* section, const char16_t* file, uint32_t* count, bool* damaged) {
    *count = 0;
    KeySet keys(section, file);
    const uint32_t n = Bounded(rd.Number(section, u"Count"), keys.Count(), damaged);
    if (n == 0) return nullptr;
    T* elements = Calloc<T>(n);
    if (elements == nullptr) {
        Trace(kFile, 6, section, n);
        return nullptr;
    }
    *count = n;
    return elements;
}

void ReadAll(Reader& rd, const char16_t* file, ProtectionStatus* r, bool* damaged) {
    char16_t key[48];
    {
        KeySet common(kCommon, file);
        if (common.Has(u"ProductID")) rd.Narrow(kCommon, u"ProductID", r->ProductID, sizeof r->ProductID, 256);
        if (common.Has(u"ProductVersion"))
            rd.Narrow(kCommon, u"ProductVersion", r->ProductVersion, sizeof r->ProductVersion, 256);
        if (common.Has(u"MUID")) rd.Narrow(kCommon, u"MUID", r->MUID, sizeof r->MUID, 256);
    }
    r->InstallPending = rd.Flag(kCommon, u"InstallPending");
    r->GlobalAudit = rd.Flag(kCommon, u"GlobalAudit");
    rd.Time(kCommon, u"LastSigDate", &r->LastSigDate);

    ReadProtections(rd, file, r, damaged);

    uint32_t n = 0;
    if (SigFileEntry* s = Elements<SigFileEntry>(rd, kSigFiles, file, &n, damaged)) {
        for (uint32_t i = 0; i < n; ++i) {
            s[i].Type = int32_t(rd.Number(kSigFiles, Key(key, u"Type_", i)));
            s[i].Subtype = int32_t(rd.Number(kSigFiles, Key(key, u"Subtype_", i)));
            rd.Time(kSigFiles, Key(key, u"DateTime_", i), &s[i].DateTime);
        }
        r->SigFiles.set(s);
        r->SigFileCount = n;
    }
    if (CommStatEntry* s = Elements<CommStatEntry>(rd, kCommStats, file, &n, damaged)) {
        for (uint32_t i = 0; i < n; ++i) {
            s[i].ModuleType = int32_t(rd.Number(kCommStats, Key(key, u"ModuleType_", i)));
            s[i].ErrorCount = rd.Number(kCommStats, Key(key, u"ErrorCount_", i));
            rd.Time(kCommStats, Key(key, u"LastErrorDate_", i), &s[i].LastErrorDate);
            rd.Time(kCommStats, Key(key, u"LastSuccessDate_", i), &s[i].LastSuccessDate);
            s[i].SuccessCount = rd.Number(kCommStats, Key(key, u"SuccessCount_", i));
            s[i].TotalBytes = rd.Unsigned64(kCommStats, Key(key, u"TotalBytes_", i));
            s[i].TotalTime = rd.Unsigned64(kCommStats, Key(key, u"TotalTime_", i));
        }
        r->CommStats.set(s);
        r->CommStatsCount = n;
    }
    if (DataSearchingInfo* d = Calloc<DataSearchingInfo>(1)) {
        // The whole field, not 255 characters: a longer path came back cut.
        rd.Narrow(kDataSearching, u"IndexPath", d->IndexPath, sizeof d->IndexPath, sizeof d->IndexPath);
        d->IndexSize = rd.Number(kDataSearching, u"IndexSize");
        d->IndexMaxSize = rd.Number(kDataSearching, u"IndexMaxSize");
        d->IndexFreeDiskPercent = rd.Number(kDataSearching, u"IndexFreeDiskPercent");
        rd.Time(kDataSearching, u"LastIndexingDateTime", &d->LastIndexingDateTime);
        d->lastIndexingElapsedTime = rd.Number(kDataSearching, u"lastIndexingElapsedTime");
        d->IndexTermCount = rd.Unsigned64(kDataSearching, u"IndexTermCount");
        d->IndexFileCount = rd.Unsigned64(kDataSearching, u"IndexFileCount");
        d->IndexMode = int32_t(rd.Number(kDataSearching, u"IndexMode"));
        r->DataSearching.set(d);
    }
    if (CommStatusEntry* s = Elements<CommStatusEntry>(rd, kCommStatus, file, &n, damaged)) {
        for (uint32_t i = 0; i < n; ++i) {
            s[i].ModuleType = int32_t(rd.Number(kCommStatus, Key(key, u"ModuleType_", i)));
            s[i].Offline = rd.Flag(kCommStatus, Key(key, u"Offline_", i));
        }
        r->CommStatus.set(s);
        r->CommStatusCount = n;
    }
}

int32_t ParseInt(const char16_t*& p, bool* ok) {
    while (*p == u' ' || *p == u'\t' || *p == u'\r' || *p == u'\n') ++p;
    bool negative = false;
    if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
    if (*p < u'0' || *p > u'9') {
        *ok = false;
        return 0;
    }
    uint32_t v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) v = v * 10 + uint32_t(*p - u'0');
    *ok = true;
    return negative ? int32_t(0 - v) : int32_t(v);
}

bool Later(const SystemTime& a, const SystemTime& b) {
    const uint16_t SystemTime::*fields[] = {&SystemTime::wYear, &SystemTime::wMonth, &SystemTime::wDay,
                                            &SystemTime::wHour, &SystemTime::wMinute, &SystemTime::wSecond};
    for (auto f : fields)
        if (a.*f != b.*f) return a.*f > b.*f;
    return false;
}

}  // namespace

void WriteCache(const ProtectionStatus* record) {
    char16_t path[kPathCapacity];
    char16_t temp[kPathCapacity + 4];
    if (!WorksFile(u"Diagnostic.ini", path, kPathCapacity)) return;
    const size_t n = Length(path);
    std::memcpy(temp, path, n * sizeof(char16_t));
    std::memcpy(temp + n, u".tmp", 5 * sizeof(char16_t));
    char* bytes = nullptr;
    size_t size = 0;
    try {
        Writer w;
        WriteAll(w, record);
        bytes = ToNarrow(w.Result().c_str(), static_cast<int32_t>(w.Result().size()), plat::kCpAcp, &size);
    } catch (...) {
        bytes = nullptr;
    }
    if (bytes == nullptr) {
        Trace(kFile, 3, u"no memory for the cache", 0);
        return;
    }
    const bool written = WriteFileWhole(temp, bytes, size);
    Free(bytes);
    if (!written || !plat::MoveFileExW(temp, path, plat::kMovefileReplaceExisting | plat::kMovefileWriteThrough)) {
        if (written) Trace(kFile, 4, u"MoveFileExW Diagnostic.ini", plat::GetLastError());
        plat::DeleteFileW(temp);
    }
}

int ReadCache(ProtectionStatus* record) {
    ReleaseProtectionStatus(record);
    char16_t path[kPathCapacity];
    if (!WorksFile(u"Diagnostic.ini", path, kPathCapacity) ||
        plat::GetFileAttributesW(path) == plat::kInvalidFileAttributes) {
        BuildDefaultRecord(record);
        return kCacheMissing;
    }
    Reader rd(path);
    int64_t written = 0;
    const bool haveTime = rd.Number64(kCommon, u"DiagnosticTime", true, &written);
    bool damaged = false;
    ReadAll(rd, path, record, &damaged);
    if (damaged) Trace(kFile, 7, u"cache claims more elements than it holds", 0);
    if (!haveTime || damaged) return kCacheOld;
    // A time in the future counts as recent. The age is taken without a
    // signed overflow: a planted or damaged time may be any 64-bit number.
    const int64_t now = Now();
    if (written >= now) return kCacheRecent;
    const uint64_t age = uint64_t(now) - uint64_t(written);
    return age >= uint64_t(kCacheMaxAgeSeconds) ? kCacheOld : kCacheRecent;
}

int ParsePolicyDate(const char16_t* text, int32_t fields[5]) {
    for (int i = 0; i < 5; ++i) fields[i] = 0;
    const char16_t separators[4] = {u'-', u'-', u' ', u':'};
    const char16_t* p = text;
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        const int32_t v = ParseInt(p, &ok);
        if (!ok) return i;
        fields[i] = v;
        if (i == 4) return 5;
        if (separators[i] == u' ') {
            while (*p == u' ' || *p == u'\t' || *p == u'\r' || *p == u'\n') ++p;
        } else if (*p == separators[i]) {
            ++p;
        } else {
            return i + 1;
        }
    }
    return 5;
}

bool LocalConfigurationInForce() {
    char16_t path[260];
    if (!WorksFile(u"Policies.ini", path, 260)) return false;
    char16_t text[260];
    plat::GetPrivateProfileStringW(u"LocalCfg", u"ExpirationDate", u"", text, 260, path);
    if (text[0] == 0) return false;
    int32_t f[5];
    ParsePolicyDate(text, f);
    // The fields are WORDs, as the date structure has them.
    const SystemTime expiration{uint16_t(f[2]), uint16_t(f[1]), 0, uint16_t(f[0]),
                                uint16_t(f[3]), uint16_t(f[4]), 0, 0};
    double date = 0;
    SystemTime back{};
    if (!plat::SystemTimeToVariantTime(&expiration, &date) || !plat::VariantTimeToSystemTime(date, &back) ||
        back.wYear != expiration.wYear || back.wMonth != expiration.wMonth || back.wDay != expiration.wDay ||
        back.wHour != expiration.wHour || back.wMinute != expiration.wMinute || back.wSecond != 0) {
        Trace(kFile, 8, u"ExpirationDate is no date", 0);
        return false;
    }
    SystemTime now{};
    plat::GetLocalTime(&now);
    if (Later(expiration, now)) return true;
    if (!plat::WritePrivateProfileStringW(u"LocalCfg", nullptr, nullptr, path))
        Trace(kFile, 9, u"removing LocalCfg", plat::GetLastError());
    return false;
}

}  // namespace zelk
