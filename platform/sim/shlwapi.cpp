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
    std::string bytes(v->data.begin(), v->data.end());
    if (v->type == kRegSz || v->type == 2 /* REG_EXPAND_SZ */) {
        // Text is stored wide and read in the ANSI code page, terminator
        // and all, as RegQueryValueExA converts it.
        std::u16string wide;
        for (size_t i = 0; i + 1 < v->data.size(); i += 2) wide.push_back(char16_t(v->data[i] | (v->data[i + 1] << 8)));
        bytes = Encode(kCpAcp, wide);
    }
    if (type) *type = v->type;
    const uint32_t needed = static_cast<uint32_t>(bytes.size());
    if (data == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return kErrorMoreData;
    }
    std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return 0;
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
