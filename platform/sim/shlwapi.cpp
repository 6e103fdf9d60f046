// Simulated shell light-weight helpers over the simulated registry (one
// view, as a 32-bit process sees it) and the simulated code pages.
#include <cstring>

#include "core.h"
#include "text.h"
#include "tarv/platform/codepage.h"
#include "tarv/platform/shlwapi.h"
#include "tarv/sim/registry.h"

namespace plat {
using namespace sim::detail;

uint32_t SHGetValueA(RegKey* root, const char* subKey, const char* value, uint32_t* type, void* data,
                     uint32_t* size) {
    if (auto f = Call("SHGetValueA", std::string(subKey ? subKey : "") + " " + (value ? value : "")))
        return static_cast<uint32_t>(*f);
    if (root != kHkeyLocalMachine) return kErrorInvalidHandle;
    const std::u16string key = Decode(kCpAcp, subKey ? subKey : "");
    const std::u16string name = Decode(kCpAcp, value ? value : "");
    std::optional<sim::RegValue> v = sim::GetRegValue(false, key, name);
    if (!v) return kErrorFileNotFound;
    return AnswerAnsiValue(v->type, v->data, type, data, size);
}

bool PathAppendW(char16_t* path, const char16_t* more) {
    Call("PathAppendW", Utf8(path) + " " + Utf8(more));
    std::u16string joined = path;
    std::u16string_view tail = more;
    while (!tail.empty() && tail.front() == u'\\') tail.remove_prefix(1);
    if (!joined.empty() && joined.back() != u'\\' && !tail.empty()) joined += u'\\';
    joined += tail;
    if (joined.size() >= 260) return false;
    CopyOut(joined, path, 260);
    return true;
}

}  // namespace plat
