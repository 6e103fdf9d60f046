// Simulated disk: files and folders by name. Drive roots always exist; the
// Windows folder and its system folder exist from the start.
#include <map>
#include <set>

#include "core.h"
#include "fs.h"
#include "tarv/platform/filesystem.h"
#include "tarv/sim/filesystem.h"

namespace sim {
namespace detail {
namespace {

struct Disk {
    std::map<std::u16string, std::string> files;  // canonical path
    std::set<std::u16string> folders;
    std::u16string windows = u"C:\\Windows";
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

}  // namespace

std::optional<std::string> ReadDiskFile(std::u16string_view path) {
    auto it = D().files.find(Canonical(path));
    if (it == D().files.end()) return std::nullopt;
    return it->second;
}

uint32_t WriteDiskFile(std::u16string_view path, std::string bytes) {
    std::u16string c = Canonical(path);
    if (FolderAt(c)) return plat::kErrorAccessDenied;
    if (!FolderAt(Parent(c))) return plat::kErrorPathNotFound;
    D().files[c] = std::move(bytes);
    return 0;
}

bool DiskFolderExists(std::u16string_view path) { return FolderAt(Canonical(path)); }

}  // namespace detail

using namespace detail;

void AddDirectory(const std::u16string& path) { AddFolders(Canonical(path)); }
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
    if (FolderAt(c)) return kFileAttributeDirectory;
    if (D().files.count(c)) return 0x20;  // FILE_ATTRIBUTE_ARCHIVE, as a written file has
    Fail(FolderAt(Parent(c)) ? kErrorFileNotFound : kErrorPathNotFound);
    return kInvalidFileAttributes;
}
bool DeleteFileW(const char16_t* path) {
    if (auto f = Call("DeleteFileW", Utf8(path))) return Fail(static_cast<uint32_t>(*f));
    std::u16string c = Canonical(path);
    if (FolderAt(c)) return Fail(kErrorAccessDenied);
    if (D().files.erase(c) == 0) return Fail(FolderAt(Parent(c)) ? kErrorFileNotFound : kErrorPathNotFound);
    return true;
}
bool MoveFileExW(const char16_t* from, const char16_t* to, uint32_t flags) {
    if (auto f = Call("MoveFileExW", Utf8(from) + " " + Utf8(to) + " " + std::to_string(flags)))
        return Fail(static_cast<uint32_t>(*f));
    std::u16string a = Canonical(from), b = Canonical(to);
    auto it = D().files.find(a);
    if (it == D().files.end()) return Fail(FolderAt(a) ? kErrorAccessDenied : kErrorFileNotFound);
    if (!FolderAt(Parent(b))) return Fail(kErrorPathNotFound);
    if (FolderAt(b)) return Fail(kErrorAccessDenied);
    if (a == b) return true;
    if (D().files.count(b) && !(flags & kMovefileReplaceExisting)) return Fail(kErrorAlreadyExists);
    std::string bytes = std::move(it->second);
    D().files.erase(it);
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
uint32_t GetWindowsDirectoryW(char16_t* buffer, uint32_t size) {
    if (auto f = Call("GetWindowsDirectoryW")) return Fail(static_cast<uint32_t>(*f)), 0;
    const std::u16string& dir = D().windows;
    if (size <= dir.size()) return static_cast<uint32_t>(dir.size() + 1);
    return CopyOut(dir, buffer, size);
}

}  // namespace plat
