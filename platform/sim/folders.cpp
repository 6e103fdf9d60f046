// Simulated known folders and temporary folder.
#include <map>

#include "core.h"
#include "fs.h"
#include "text.h"
#include "tarv/platform/folders.h"
#include "tarv/sim/filesystem.h"
#include "tarv/sim/folders.h"

namespace sim {
namespace detail {
namespace {

struct Folders {
    std::map<int32_t, std::u16string> known{{plat::kCsidlCommonAppData, u"C:\\ProgramData"}};
    std::u16string temp = u"C:\\Windows\\Temp\\";
};

Folders& F() {
    static auto* folders = new Folders;  // never destroyed, as the call log
    return *folders;
}
const bool g_reset = OnReset([] { F() = Folders(); });

// The folder a known-folder id names, made on the disk as Windows has it.
std::u16string Known(int32_t csidl) {
    auto it = F().known.find(csidl);
    if (it == F().known.end() || it->second.empty()) return {};
    if (!DiskFolderExists(it->second)) AddDirectory(it->second);
    return it->second;
}

constexpr plat::HResult kEInvalidArg = static_cast<plat::HResult>(0x80070057u);

}  // namespace
}  // namespace detail

using namespace detail;

void SetKnownFolder(int32_t csidl, const std::u16string& path) { F().known[csidl] = path; }
void SetTempPath(const std::u16string& path) { F().temp = path; }

}  // namespace sim

namespace plat {
using namespace sim::detail;

HResult SHGetFolderPathW(int32_t csidl, uint32_t flags, char16_t* path) {
    if (auto f = Call("SHGetFolderPathW", Hex(uint32_t(csidl)), "flags=" + Hex(flags)))
        return static_cast<HResult>(*f);
    const std::u16string folder = Known(csidl);
    if (folder.empty() || folder.size() >= kMaxPath) return kEInvalidArg;
    CopyOut(folder, path, kMaxPath);
    return kSOk;
}

HResult SHGetFolderPathA(int32_t csidl, uint32_t flags, char* path) {
    if (auto f = Call("SHGetFolderPathA", Hex(uint32_t(csidl)), "flags=" + Hex(flags)))
        return static_cast<HResult>(*f);
    const std::string folder = Encode(0, Known(csidl));
    if (folder.empty() || folder.size() >= kMaxPath) return kEInvalidArg;
    folder.copy(path, folder.size());
    path[folder.size()] = 0;
    return kSOk;
}

uint32_t GetTempPathW(uint32_t size, char16_t* buffer) {
    if (auto f = Call("GetTempPathW")) return Fail(static_cast<uint32_t>(*f)), 0;
    const std::u16string& temp = F().temp;
    if (temp.empty()) return Fail(kErrorPathNotFound), 0;
    if (!DiskFolderExists(temp)) sim::AddDirectory(temp);
    if (size <= temp.size()) return static_cast<uint32_t>(temp.size() + 1);
    return CopyOut(temp, buffer, size);
}

}  // namespace plat
