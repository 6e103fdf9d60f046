// Simulated shell: the recycle bin and message boxes.
#include <vector>

#include "core.h"
#include "tarv/platform/shell.h"
#include "tarv/sim/shell.h"

namespace sim {
namespace detail {
namespace {

struct Shell {
    int64_t rbItems = 0, rbBytes = 0;
    std::vector<MessageBoxRecord> boxes;
};

Shell& Sh() {
    static auto* shell = new Shell;  // never destroyed, as the call log
    return *shell;
}
const bool g_reset = OnReset([] { Sh() = Shell(); });

}  // namespace
}  // namespace detail

using namespace detail;

void SetRecycleBin(int64_t items, int64_t bytes) {
    Sh().rbItems = items;
    Sh().rbBytes = bytes;
}
int64_t RecycleBinItems() { return Sh().rbItems; }
const std::vector<MessageBoxRecord>& MessageBoxes() { return Sh().boxes; }

}  // namespace sim

namespace plat {
using namespace sim::detail;

HResult SHQueryRecycleBinW(const char16_t* root, ShQueryRbInfo* info) {
    if (auto f = Call("SHQueryRecycleBinW")) return static_cast<HResult>(*f);
    if (info->cbSize != sizeof(ShQueryRbInfo)) return static_cast<HResult>(0x80070057u);
    info->i64NumItems = Sh().rbItems;
    info->i64Size = Sh().rbBytes;
    return 0;
}
HResult SHEmptyRecycleBinW(const char16_t* root, uint32_t flags) {
    if (auto f = Call("SHEmptyRecycleBinW", std::to_string(flags))) return static_cast<HResult>(*f);
    Sh().rbItems = Sh().rbBytes = 0;
    return 0;
}
int32_t MessageBoxW(const char16_t* text, const char16_t* caption, uint32_t type) {
    Call("MessageBoxW", Utf8(text));
    Sh().boxes.push_back({text, caption, type});
    return 1;
}

}  // namespace plat
