#include "report_file.h"

#include <cstring>

#include <tarv/framework/collections.h>
#include <tarv/framework/lock.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sync.h>
#include <tarv/platform/time.h>

#include "config_read.h"
#include "manager.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0x60FAB524, 0x5C80, 0x4B1A,
                                     {0x9F, 0x1A, 0x82, 0x39, 0x9C, 0xF8, 0xB0, 0x18}};
constexpr size_t kMostPathUnits = 32767;
constexpr uint32_t kCompanyBytes = 520;

// The company name of the setup, empty when it is not there as a string.
std::u16string CompanyName() {
    plat::ScopedRegKey key;
    if (plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\Vorna Software\\Setup", 0,
                            plat::kKeyRead | plat::kKeyWow64_32Key, key.receive()) != 0) {
        return {};
    }
    // Room for the terminator the value may lack.
    char16_t text[kCompanyBytes / 2 + 1] = {};
    uint32_t type = 0;
    uint32_t size = kCompanyBytes;
    if (plat::RegQueryValueExW(key.get(), u"InitialCompanyName", &type, text, &size) != 0 ||
        type != plat::kRegSz) {
        return {};
    }
    size_t units = size / 2;
    size_t n = 0;
    while (n < units && text[n] != 0) ++n;
    return std::u16string(text, n);
}

std::u16string FolderOf(const std::u16string& path) {
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

bool WriteAll(plat::Handle file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        uint32_t n = 0;
        const auto chunk = static_cast<uint32_t>(bytes.size() - done);
        if (!plat::WriteFile(file, bytes.data() + done, chunk, &n) || n == 0) return false;
        done += n;
    }
    return plat::FlushFileBuffers(file);
}

// A new file of our own at path: a name that stands there already (a file
// left by a write that was cut short, or a link someone planted) is removed
// first, never opened.
plat::Handle CreateNew(const std::u16string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        plat::Handle file = plat::CreateFileW(path.c_str(), plat::kGenericWrite, 0, plat::kCreateNew,
                                              plat::kFileAttributeNormal | plat::kFileFlagOpenReparsePoint);
        if (file != plat::kInvalidHandle) return file;
        const uint32_t error = plat::GetLastError();
        if ((error != plat::kErrorFileExists && error != plat::kErrorAlreadyExists) ||
            !plat::DeleteFileW(path.c_str())) {
            TraceError(kTraceSource, 2, u"report: the new file cannot be made", error);
            return plat::kInvalidHandle;
        }
    }
    return plat::kInvalidHandle;
}

// The file that stands at path rewritten through a handle shared for reading
// and writing: opened as it is named, never through a link, and emptied
// only once it is known to be a file of one name.
bool WriteInPlace(const std::u16string& path, const std::string& bytes) {
    plat::ScopedHandle file(plat::CreateFileW(path.c_str(), plat::kGenericWrite,
                                              plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenExisting,
                                              plat::kFileAttributeNormal | plat::kFileFlagOpenReparsePoint));
    if (!file) {
        TraceError(kTraceSource, 9, u"report: not replaced nor opened in place", plat::GetLastError());
        return false;
    }
    plat::FileInformation info{};
    if (!plat::GetFileInformationByHandle(file.get(), &info) ||
        (info.attributes & plat::kFileAttributeReparsePoint) || info.numberOfLinks != 1) {
        TraceError(kTraceSource, 10, u"report: the name is a link; not written in place", info.numberOfLinks);
        return false;
    }
    if (!plat::SetEndOfFile(file.get()) || !WriteAll(file.get(), bytes)) {
        TraceError(kTraceSource, 11, u"report: write in place failed", plat::GetLastError());
        return false;
    }
    return true;
}

// The last scan's Unix seconds from the map's "Timestamp", a typed value of
// tag 8 and 8 bytes.
std::optional<plat::SystemTime> LastScanTime(IConfigTransport* transport) {
    TarvPtr<ITarvSerializable> value =
        QueryFirstValue(transport, 0, kCfgLastScanTime, &CTarvSerializableMap::CreateInstance);
    TarvPtr<ITarvSerializableMap> map = TarvQuery<ITarvSerializableMap>(value.Get());
    if (!map) return std::nullopt;
    TarvSerializableInPlace<CBasicSerializable> key(u"Timestamp");
    if (key.GetSize() == 0) return std::nullopt;
    TarvPtr<ITarvSerializable> member;
    if (map->Get(&key, member.Out()) < 0 || !member) return std::nullopt;
    TarvPtr<IBasicTarvSerializable> typed = TarvQuery<IBasicTarvSerializable>(member.Get());
    if (!typed || typed->GetType() != 8 || typed->GetSize() != 8 || typed->GetData() == nullptr) {
        return std::nullopt;
    }
    int64_t seconds = 0;
    std::memcpy(&seconds, typed->GetData(), sizeof seconds);
    return TimeFromUnixSeconds(seconds);
}

}  // namespace

std::optional<std::u16string> ReportFilePath() {
    char16_t folder[plat::kMaxPath] = {};
    if (plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, folder) < 0 ||
        folder[0] == 0) {
        return std::nullopt;
    }
    std::u16string path(folder);
    const std::u16string company = CompanyName();
    if (!company.empty()) path += u"\\" + company + u"\\QZLogs";
    path += u"\\ProductDiagnostic.json";
    if (path.size() > kMostPathUnits) return std::nullopt;
    return path;
}

bool ReplaceFileWhole(const std::u16string& path, const std::string& bytes) {
    const uint32_t folder = plat::GetFileAttributesW(FolderOf(path).c_str());
    if (folder == plat::kInvalidFileAttributes || !(folder & plat::kFileAttributeDirectory)) {
        TraceInfo(kTraceSource, 1, u"report: no folder for the file", plat::GetLastError());
        return false;
    }
    if (folder & plat::kFileAttributeReparsePoint) {
        TraceError(kTraceSource, 3, u"report: the folder is a reparse point; not written");
        return false;
    }
    const std::u16string beside = path + u".new";
    {
        plat::ScopedHandle file(CreateNew(beside));
        if (!file) return false;
        if (!WriteAll(file.get(), bytes)) {
            TraceError(kTraceSource, 4, u"report: write failed", plat::GetLastError());
            file.reset();
            plat::DeleteFileW(beside.c_str());
            return false;
        }
    }
    if (!plat::MoveFileExW(beside.c_str(), path.c_str(),
                           plat::kMovefileReplaceExisting | plat::kMovefileWriteThrough)) {
        const uint32_t error = plat::GetLastError();
        plat::DeleteFileW(beside.c_str());
        // A reader holds the file without letting it be replaced: written in
        // place then, as such a reader expects.
        if ((error == plat::kErrorSharingViolation || error == plat::kErrorAccessDenied) &&
            WriteInPlace(path, bytes)) {
            return true;
        }
        TraceError(kTraceSource, 5, u"report: the file was not replaced", error);
        return false;
    }
    return true;
}

bool GatherReport(CDiagnosticManager& manager, const plat::SystemTime& now, ReportContent* out) {
    out->now = now;
    IConfigTransport* transport =
        manager.Session() != nullptr ? manager.Session()->GetTransport() : nullptr;
    if (!ReadStored(transport, kCfgProductName, &out->productName)) out->productName.clear();
    if (!ReadStored(transport, kCfgProductVersion, &out->productVersion)) out->productVersion.clear();
    uint32_t high = 0;
    uint32_t low = 0;
    if (ReadStored(transport, kCfgLastUpdateHigh, &high) && ReadStored(transport, kCfgLastUpdateLow, &low)) {
        out->updated = TimeFromFileTime(high, low);
    }
    out->lastScan = LastScanTime(transport);
    CDiagnosticManager::MainLockGuard lock(manager);
    if (!lock) return false;
    for (size_t i = 0; i < kReportModules.size(); ++i) {
        StatusEntry entry{};
        out->errorIds[i] = manager.Store().Find(kReportModules[i].item, &entry) ? entry.errorId : 0;
    }
    return true;
}

void WriteDiagnosticFile(CDiagnosticManager& manager) {
    // The module's lock order: the main lock (which the check cycle holds
    // when it writes), then the writer's lock, which is taken last and held
    // across no host call. A writer holds the main lock from its reads to
    // its write, so the file never goes back to an older state.
    static CLock writer TARV_ACQUIRED_AFTER(CDiagnosticManager::mainLock_);
    try {
        CDiagnosticManager::MainLockGuard main(manager);
        if (!main) {
            TraceError(kTraceSource, 6, u"report: statuses not readable; not written");
            return;
        }
        plat::FileTime ft{};
        plat::GetSystemTimeAsFileTime(&ft);
        plat::SystemTime now{};
        plat::FileTimeToSystemTime(&ft, &now);
        ReportContent content;
        if (!GatherReport(manager, now, &content)) {
            TraceError(kTraceSource, 6, u"report: statuses not readable; not written");
            return;
        }
        const std::optional<std::u16string> path = ReportFilePath();
        if (!path) {
            TraceError(kTraceSource, 7, u"report: no common application-data folder; not written");
            return;
        }
        const std::string text = ReportText(content);
        CLockGuard one(writer);
        ReplaceFileWhole(*path, text);
    } catch (...) {
        TraceError(kTraceSource, 8, u"report: stopped by an allocation failure");
    }
}

}  // namespace autodiag
