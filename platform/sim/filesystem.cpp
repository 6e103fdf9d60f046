// Simulated disk: files and folders by name. Drive roots always exist; the
// Windows folder and its system folder exist from the start.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <cstring>
#include <memory>

#include "core.h"
#include "fs.h"
#include "tarv/platform/file.h"
#include "tarv/platform/filesystem.h"
#include "tarv/sim/filesystem.h"

namespace sim {
namespace detail {
namespace {

struct Open {
    uint32_t access;
    uint32_t share;
};

struct Disk {
    std::map<std::u16string, std::string> files;  // canonical path
    std::set<std::u16string> folders;
    std::u16string windows = u"C:\\Windows";
    // Folders created with a security descriptor, by canonical path.
    std::map<std::u16string, std::u16string> security;
    std::multimap<std::u16string, Open> open;
    std::vector<std::u16string> pendingDeletes;
    // Names that are links, by canonical path: a symbolic link is followed
    // unless it is opened as a reparse point; a hard link is another name of
    // its target's data.
    struct Link {
        bool symbolic;
        std::u16string target;  // canonical
    };
    std::map<std::u16string, Link> links;
    std::set<std::u16string> reparseFolders;  // junctions and folder links
    // Long names of the short names, by the canonical short path.
    std::map<std::u16string, std::u16string> longNames;
};

Disk& D() {
    static auto* disk = new Disk;  // never destroyed, as the call log
    return *disk;
}

std::u16string Canonical(std::u16string_view path) {
    std::u16string out;
    for (char16_t c : path) {
        if (c == u'/') c = u'\\';
        if (c == u'\\' && !out.empty() && out.back() == u'\\') continue;
        out.push_back(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
    }
    while (out.size() > 3 && out.back() == u'\\') out.pop_back();
    return out;
}

std::u16string Parent(const std::u16string& canonical) {
    size_t slash = canonical.rfind(u'\\');
    if (slash == std::u16string::npos) return {};
    return canonical.substr(0, slash == 2 ? 3 : slash);
}

bool IsRoot(const std::u16string& c) { return c.size() == 3 && c[1] == u':' && c[2] == u'\\'; }
bool FolderAt(const std::u16string& c) { return IsRoot(c) || D().folders.count(c) != 0; }

void AddFolders(std::u16string c) {
    while (!c.empty() && !IsRoot(c)) {
        D().folders.insert(c);
        c = Parent(c);
    }
}

void ResetDisk() {
    D() = Disk();
    AddFolders(Canonical(u"C:\\Windows\\system32"));
}
const bool g_reset = OnReset(ResetDisk);
const bool g_init = (ResetDisk(), true);

// Whether a descriptor lets no standard user write: a protected DACL that
// names none of the groups a standard user is in.
bool KeepsUsersOut(const std::u16string& sddl) {
    if (sddl.rfind(u"D:P", 0) != 0) return false;
    for (const char16_t* group : {u";BU)", u";AU)", u";WD)", u";IU)", u";BG)"})
        if (sddl.find(group) != std::u16string::npos) return false;
    return true;
}

// Access that writes the data.
constexpr uint32_t kWriting = plat::kGenericWrite | plat::kFileWriteData | plat::kFileAppendData;
// The share mode of a use that shuts out no other.
constexpr uint32_t kShareAll = plat::kFileShareRead | plat::kFileShareWrite | plat::kFileShareDelete;

// Each use needs the other's share bit for what it asks.
bool Fits(uint32_t access, uint32_t share, const Open& o) {
    auto conflict = [](uint32_t a, uint32_t s) {
        using namespace plat;
        return ((a & kGenericRead) && !(s & kFileShareRead)) || ((a & kWriting) && !(s & kFileShareWrite)) ||
               ((a & kDelete) && !(s & kFileShareDelete));
    };
    return !conflict(access, o.share) && !conflict(o.access, share);
}

}  // namespace

uint32_t CheckShare(std::u16string_view path, uint32_t access, uint32_t share) {
    auto range = D().open.equal_range(Canonical(path));
    for (auto it = range.first; it != range.second; ++it)
        if (!Fits(access, share, it->second)) return plat::kErrorSharingViolation;
    return 0;
}
void AddOpen(std::u16string_view path, uint32_t access, uint32_t share) {
    D().open.insert({Canonical(path), Open{access, share}});
}
void RemoveOpen(std::u16string_view path, uint32_t access, uint32_t share) {
    auto range = D().open.equal_range(Canonical(path));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.access == access && it->second.share == share) {
            D().open.erase(it);
            return;
        }
    }
}

// The name whose data a use of `c` reaches: links are followed (a symbolic
// one only when `follow`).
std::u16string Resolve(std::u16string c, bool follow = true) {
    for (int hops = 0; hops < 8; ++hops) {
        auto link = D().links.find(c);
        if (link == D().links.end() || (link->second.symbolic && !follow)) break;
        c = link->second.target;
    }
    return c;
}

uint32_t NamesOf(const std::u16string& data) {
    uint32_t n = 1;
    for (const auto& [name, link] : D().links)
        if (!link.symbolic && link.target == data) ++n;
    return n;
}

std::optional<std::string> ReadDiskFile(std::u16string_view path) {
    auto it = D().files.find(Resolve(Canonical(path)));
    if (it == D().files.end()) return std::nullopt;
    return it->second;
}

uint32_t WriteDiskFile(std::u16string_view path, std::string bytes) {
    std::u16string c = Canonical(path);
    if (FolderAt(c)) return plat::kErrorAccessDenied;
    if (!FolderAt(Parent(c))) return plat::kErrorPathNotFound;
    if (uint32_t e = CheckShare(c, plat::kGenericWrite, kShareAll)) return e;
    D().files[c] = std::move(bytes);
    return 0;
}

bool DiskFolderExists(std::u16string_view path) { return FolderAt(Canonical(path)); }

namespace {
// A file of the simulated disk; its use of the file ends with the handle.
struct DiskFile : HandleObject {
    std::u16string path;  // canonical
    uint32_t access = 0;
    uint32_t share = 0;
    bool write = false;
    bool append = false;
    bool linkItself = false;  // a symbolic link opened as a reparse point
    size_t at = 0;
    ~DiskFile() override { RemoveOpen(path, access, share); }
};
}  // namespace

plat::Handle OpenDiskFile(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                          uint32_t flags) {
    const std::u16string named = Canonical(name);
    const auto link = D().links.find(named);
    const bool linkItself = link != D().links.end() && link->second.symbolic &&
                            (flags & plat::kFileFlagOpenReparsePoint) != 0;
    if (link != D().links.end() && creation == plat::kCreateNew) {
        return Fail(plat::kErrorFileExists), plat::kInvalidHandle;
    }
    const std::u16string c = linkItself ? named : Resolve(named);
    if (linkItself) {
        if (uint32_t e = CheckShare(c, access, share)) return Fail(e), plat::kInvalidHandle;
        auto file = std::make_unique<DiskFile>();
        file->path = c;
        file->access = access;
        file->share = share;
        file->linkItself = true;
        AddOpen(c, access, share);
        return NewHandle(std::move(file));
    }
    if (FolderAt(c)) return Fail(plat::kErrorAccessDenied), plat::kInvalidHandle;
    if (!FolderAt(Parent(c))) return Fail(plat::kErrorPathNotFound), plat::kInvalidHandle;
    if (uint32_t e = CheckShare(c, access, share)) return Fail(e), plat::kInvalidHandle;
    auto it = D().files.find(c);
    const bool exists = it != D().files.end();
    switch (creation) {
        case plat::kCreateNew:
            if (exists) return Fail(plat::kErrorFileExists), plat::kInvalidHandle;
            D().files[c];
            break;
        case plat::kCreateAlways: D().files[c].clear(); break;
        case plat::kOpenExisting:
            if (!exists) return Fail(plat::kErrorFileNotFound), plat::kInvalidHandle;
            break;
        case 4:  // OPEN_ALWAYS
            D().files[c];
            break;
        case 5:  // TRUNCATE_EXISTING
            if (!exists) return Fail(plat::kErrorFileNotFound), plat::kInvalidHandle;
            it->second.clear();
            break;
        default: return Fail(plat::kErrorInvalidParameter), plat::kInvalidHandle;
    }
    auto file = std::make_unique<DiskFile>();
    file->path = c;
    file->access = access;
    file->share = share;
    file->write = (access & kWriting) != 0;
    file->append =
        (access & (plat::kGenericWrite | plat::kFileWriteData)) == 0 && (access & plat::kFileAppendData) != 0;
    AddOpen(c, access, share);
    return NewHandle(std::move(file));
}

std::optional<bool> WriteDiskHandle(HandleObject* h, const void* data, uint32_t size, uint32_t* written) {
    auto* file = dynamic_cast<DiskFile*>(h);
    if (file == nullptr) return std::nullopt;
    if (!file->write) return Fail(plat::kErrorAccessDenied);
    // A link's own data is not the file it names: nothing of it is kept.
    if (file->linkItself) {
        if (written) *written = size;
        return true;
    }
    std::string& bytes = D().files[file->path];
    if (file->append) file->at = bytes.size();
    if (bytes.size() < file->at + size) bytes.resize(file->at + size);
    std::memcpy(bytes.data() + file->at, data, size);
    file->at += size;
    if (written) *written = size;
    return true;
}

std::optional<bool> ReadDiskHandle(HandleObject* h, void* data, uint32_t size, uint32_t* read) {
    auto* file = dynamic_cast<DiskFile*>(h);
    if (file == nullptr) return std::nullopt;
    if (file->linkItself) {
        if (read) *read = 0;
        return true;
    }
    const std::string& bytes = D().files[file->path];
    const size_t n = file->at < bytes.size() ? std::min<size_t>(size, bytes.size() - file->at) : 0;
    std::memcpy(data, bytes.data() + file->at, n);
    file->at += n;
    if (read) *read = static_cast<uint32_t>(n);
    return true;
}

std::optional<bool> SetEndOfDiskHandle(HandleObject* h) {
    auto* file = dynamic_cast<DiskFile*>(h);
    if (file == nullptr) return std::nullopt;
    if (!file->write) return Fail(plat::kErrorAccessDenied);
    if (!file->linkItself) D().files[file->path].resize(file->at);
    return true;
}

std::optional<bool> DiskHandleInformation(HandleObject* h, plat::FileInformation* info) {
    auto* file = dynamic_cast<DiskFile*>(h);
    if (file == nullptr) return std::nullopt;
    info->attributes = file->linkItself ? 0x20 | plat::kFileAttributeReparsePoint : 0x20;
    info->numberOfLinks = file->linkItself ? 1 : NamesOf(file->path);
    return true;
}

}  // namespace detail

using namespace detail;

void SetSymbolicLink(const std::u16string& link, const std::u16string& target) {
    const std::u16string c = Canonical(link);
    AddFolders(Parent(c));
    D().files.erase(c);
    D().links[c] = {true, Canonical(target)};
}
void SetHardLink(const std::u16string& link, const std::u16string& existing) {
    const std::u16string c = Canonical(link);
    AddFolders(Parent(c));
    D().files.erase(c);
    D().links[c] = {false, Resolve(Canonical(existing))};
}
bool IsLink(const std::u16string& path) { return D().links.count(Canonical(path)) != 0; }
void SetFolderReparsePoint(const std::u16string& folder) {
    const std::u16string c = Canonical(folder);
    AddFolders(c);
    D().reparseFolders.insert(c);
}

void AddDirectory(const std::u16string& path) { AddFolders(Canonical(path)); }
void SetShortName(const std::u16string& path, const std::u16string& shortName) {
    std::u16string written = path;
    while (written.size() > 3 && (written.back() == u'\\' || written.back() == u'/')) written.pop_back();
    const size_t slash = written.find_last_of(u"\\/");
    const std::u16string c = Canonical(written);
    D().longNames[Canonical(Parent(c) + u"\\" + shortName)] = written.substr(slash + 1);
}
void SetFile(const std::u16string& path, std::string bytes) {
    std::u16string c = Canonical(path);
    AddFolders(Parent(c));
    D().files[c] = std::move(bytes);
}
std::optional<std::string> FileBytes(const std::u16string& path) { return ReadDiskFile(path); }
void RemoveFile(const std::u16string& path) { D().files.erase(Canonical(path)); }
std::vector<std::u16string> FilesIn(const std::u16string& folder) {
    std::vector<std::u16string> out;
    const std::u16string c = Canonical(folder);
    for (const auto& [path, bytes] : D().files)
        if (Parent(path) == c) out.push_back(path.substr(path.rfind(u'\\') + 1));
    return out;
}
std::optional<std::u16string> FolderSecurity(const std::u16string& path) {
    auto it = D().security.find(Canonical(path));
    if (it == D().security.end()) return std::nullopt;
    return it->second;
}
uint32_t WriteFileAsUser(const std::u16string& path, std::string bytes) {
    const std::u16string c = Canonical(path);
    auto it = D().security.find(Parent(c));
    if (it != D().security.end() && KeepsUsersOut(it->second)) return plat::kErrorAccessDenied;
    return WriteDiskFile(c, std::move(bytes));
}
std::vector<std::u16string> PendingDeletes() { return D().pendingDeletes; }
int32_t OpenFileHandles(const std::u16string& path) {
    return static_cast<int32_t>(D().open.count(Canonical(path)));
}
void SetWindowsDirectory(const std::u16string& path) {
    D().windows = path;
    AddFolders(Canonical(path));
}

}  // namespace sim

namespace plat {
using namespace sim::detail;

uint32_t GetFileAttributesW(const char16_t* path) {
    if (auto f = Call("GetFileAttributesW", Utf8(path))) return Fail(static_cast<uint32_t>(*f)), kInvalidFileAttributes;
    std::u16string c = Canonical(path);
    if (FolderAt(c)) return kFileAttributeDirectory | (D().reparseFolders.count(c) ? kFileAttributeReparsePoint : 0);
    auto link = D().links.find(c);
    if (link != D().links.end() && link->second.symbolic) return 0x20 | kFileAttributeReparsePoint;
    if (D().files.count(Resolve(c))) return 0x20;  // FILE_ATTRIBUTE_ARCHIVE, as a written file has
    Fail(FolderAt(Parent(c)) ? kErrorFileNotFound : kErrorPathNotFound);
    return kInvalidFileAttributes;
}
uint32_t GetLongPathNameW(const char16_t* path, char16_t* buffer, uint32_t size) {
    if (auto f = Call("GetLongPathNameW", Utf8(path ? path : u""))) return Fail(static_cast<uint32_t>(*f)), 0;
    if (path == nullptr) return Fail(kErrorInvalidParameter), 0;
    // Drive paths only: each part in turn, replaced when it is a short name,
    // and present on the disk.
    const std::u16string in(path);
    if (in.size() < 3 || in[1] != u':' || (in[2] != u'\\' && in[2] != u'/')) return Fail(kErrorFileNotFound), 0;
    std::u16string out = in.substr(0, 3);
    std::u16string at = Canonical(out);
    size_t i = 3;
    while (i < in.size()) {
        size_t end = i;
        while (end < in.size() && in[end] != u'\\' && in[end] != u'/') ++end;
        std::u16string part = in.substr(i, end - i);
        if (!part.empty()) {
            std::u16string next = Canonical(at + u"\\" + part);
            auto alias = D().longNames.find(next);
            if (alias != D().longNames.end()) {
                part = alias->second;
                next = Canonical(at + u"\\" + part);
            }
            if (!FolderAt(next) && !D().files.count(next) && !D().links.count(next)) {
                return Fail(FolderAt(at) ? kErrorFileNotFound : kErrorPathNotFound), 0;
            }
            if (out.back() != u'\\') out += u'\\';
            out += part;
            at = next;
        }
        if (end < in.size() && out.back() != u'\\') out += u'\\';
        i = end + 1;
    }
    if (out.size() + 1 > size) return static_cast<uint32_t>(out.size() + 1);
    std::copy(out.begin(), out.end(), buffer);
    buffer[out.size()] = 0;
    return static_cast<uint32_t>(out.size());
}
bool DeleteFileW(const char16_t* path) {
    if (auto f = Call("DeleteFileW", Utf8(path))) return Fail(static_cast<uint32_t>(*f));
    std::u16string c = Canonical(path);
    if (FolderAt(c)) return Fail(kErrorAccessDenied);
    if (uint32_t e = CheckShare(c, kDelete, kShareAll)) return Fail(e);
    if (D().links.erase(c) != 0) return true;  // the name goes; what it named stays
    if (D().files.erase(c) == 0) return Fail(FolderAt(Parent(c)) ? kErrorFileNotFound : kErrorPathNotFound);
    return true;
}
bool MoveFileExW(const char16_t* from, const char16_t* to, uint32_t flags) {
    if (auto f = Call("MoveFileExW", Utf8(from) + " " + (to ? Utf8(to) : std::string("(null)")) + " " +
                                         std::to_string(flags)))
        return Fail(static_cast<uint32_t>(*f));
    if (flags & kMovefileDelayUntilReboot) {
        // Kept for the restart; only a deletion (no target) is simulated.
        if (to != nullptr) return Fail(kErrorInvalidParameter);
        D().pendingDeletes.push_back(Canonical(from));
        return true;
    }
    if (to == nullptr) return Fail(kErrorInvalidParameter);
    std::u16string a = Canonical(from), b = Canonical(to);
    if (uint32_t e = CheckShare(a, kDelete, kShareAll)) return Fail(e);
    if (uint32_t e = CheckShare(b, kDelete, kShareAll)) return Fail(e);
    auto it = D().files.find(a);
    if (it == D().files.end()) return Fail(FolderAt(a) ? kErrorAccessDenied : kErrorFileNotFound);
    if (!FolderAt(Parent(b))) return Fail(kErrorPathNotFound);
    if (FolderAt(b)) return Fail(kErrorAccessDenied);
    if (a == b) return true;
    if ((D().files.count(b) || D().links.count(b)) && !(flags & kMovefileReplaceExisting))
        return Fail(kErrorAlreadyExists);
    std::string bytes = std::move(it->second);
    D().files.erase(it);
    D().links.erase(b);  // a link at the target name is replaced, not followed
    D().files[b] = std::move(bytes);
    return true;
}
bool CreateDirectoryW(const char16_t* path) {
    if (auto f = Call("CreateDirectoryW", Utf8(path))) return Fail(static_cast<uint32_t>(*f));
    std::u16string c = Canonical(path);
    if (FolderAt(c) || D().files.count(c)) return Fail(kErrorAlreadyExists);
    if (!FolderAt(Parent(c))) return Fail(kErrorPathNotFound);
    D().folders.insert(c);
    return true;
}
bool CreateDirectoryW(const char16_t* path, const char16_t* sddl) {
    if (auto f = Call("CreateDirectoryW", Utf8(path), "sddl=" + Utf8(sddl ? sddl : u"")))
        return Fail(static_cast<uint32_t>(*f));
    if (sddl == nullptr || sddl[0] == 0) return Fail(kErrorInvalidParameter);
    std::u16string c = Canonical(path);
    if (FolderAt(c) || D().files.count(c)) return Fail(kErrorAlreadyExists);
    if (!FolderAt(Parent(c))) return Fail(kErrorPathNotFound);
    D().folders.insert(c);
    D().security[c] = sddl;
    return true;
}
bool CopyFileW(const char16_t* from, const char16_t* to, bool failIfExists) {
    if (auto f = Call("CopyFileW", Utf8(from), "to=" + Utf8(to) + " failIfExists=" + std::to_string(failIfExists)))
        return Fail(static_cast<uint32_t>(*f));
    const std::u16string a = Canonical(from), b = Canonical(to);
    auto it = D().files.find(a);
    if (it == D().files.end()) return Fail(FolderAt(a) ? kErrorAccessDenied : kErrorFileNotFound);
    // The source is read sharing reading; the target replaced whole.
    if (uint32_t e = CheckShare(a, kGenericRead, kFileShareRead)) return Fail(e);
    if (D().files.count(b) && failIfExists) return Fail(kErrorFileExists);
    if (a == b) return Fail(kErrorSharingViolation);
    if (uint32_t e = WriteDiskFile(b, it->second)) return Fail(e);
    return true;
}
bool FlushFileBuffers(Handle file) {
    if (auto f = Call("FlushFileBuffers")) return Fail(static_cast<uint32_t>(*f));
    return Lookup(file) != nullptr || Fail(kErrorInvalidHandle);
}
uint32_t GetWindowsDirectoryW(char16_t* buffer, uint32_t size) {
    if (auto f = Call("GetWindowsDirectoryW")) return Fail(static_cast<uint32_t>(*f)), 0;
    const std::u16string& dir = D().windows;
    if (size <= dir.size()) return static_cast<uint32_t>(dir.size() + 1);
    return CopyOut(dir, buffer, size);
}

}  // namespace plat
