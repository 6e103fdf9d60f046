// Simulated registry: HKLM only, with the 32-bit view under Wow6432Node.
#include <cstring>
#include <map>

#include "core.h"
#include "text.h"
#include "tarv/platform/registry.h"
#include "tarv/sim/registry.h"

namespace sim {
namespace detail {
namespace {

// Canonical key -> lower-case value name -> value.
using Registry = std::map<std::u16string, std::map<std::u16string, RegValue>>;

// The map is flat: a key is its full canonical path, and storing a value under a path does not
// make its parents exist. Both views share this one map, and Canonical keeps them apart, so every
// path has to pass through it before a lookup.
Registry& R() {
    static auto* registry = new Registry;  // never destroyed, as the call log
    return *registry;
}

constexpr GenericMapping kKeyMapping{plat::kKeyRead, plat::kKeyWrite, plat::kKeyExecute, plat::kKeyAllAccess};

// What an open handle stands for. It holds the path rather than a reference to the values, so each
// operation looks the key up again.
struct SimKey {
    std::u16string path;
    uint32_t granted;  // the value operations check their right against it
};

// Keys open now: a closed key answers ERROR_INVALID_HANDLE, as on Windows.
OpenValues<SimKey>& Open() {
    static auto* keys = new OpenValues<SimKey>;
    return *keys;
}
// Null for a handle that is not open; callers turn that into kErrorInvalidHandle.
SimKey* Key(plat::RegKey* key, const char* op) { return Open().Find(key, op); }
// The path must already be canonical, since later operations use it as the map key unchanged.
plat::RegKey* NewKey(std::u16string path, uint32_t granted) {
    return reinterpret_cast<plat::RegKey*>(Open().Add(new SimKey{std::move(path), granted}));
}

const bool g_reset = OnReset([] {
    R().clear();
    Open().DeleteAll();
});

// Lower-cases the path and sends the 32-bit view of anything below Software to its own branch:
// SOFTWARE\Foo becomes software\wow6432node\foo. Paths outside Software are the same in both
// views.
std::u16string Canonical(bool view32, std::u16string_view key) {
    std::u16string k = Lower(key);
    const std::u16string software = u"software\\";
    const std::u16string wow = u"software\\wow6432node\\";
    // The second test leaves a path alone that already names the 32-bit branch; otherwise the node
    // would be inserted twice.
    if (view32 && k.rfind(software, 0) == 0 && k.rfind(wow, 0) != 0) k = wow + k.substr(software.size());
    return k;
}

}  // namespace
}  // namespace detail

using namespace detail;

void SetRegValue(bool view32, const std::u16string& key, const std::u16string& name, uint32_t type,
                 std::vector<uint8_t> data) {
    // Creates the key when it is new and replaces a value whose name differs only in case.
    R()[Canonical(view32, key)][Lower(name)] = RegValue{type, std::move(data)};
}
void SetRegString(bool view32, const std::u16string& key, const std::u16string& name, const std::u16string& text,
                  bool withTerminator) {
    std::vector<uint8_t> data;
    // UTF-16 with the low byte first: "A" is stored as 41 00.
    for (char16_t c : text) data.insert(data.end(), {uint8_t(c), uint8_t(c >> 8)});
    // Optional, so that a string can also be stored without its terminator; queries return the
    // bytes as stored and do not add one.
    if (withTerminator) data.insert(data.end(), {0, 0});
    SetRegValue(view32, key, name, plat::kRegSz, std::move(data));
}
std::optional<RegValue> GetRegValue(bool view32, const std::u16string& key, const std::u16string& name) {
    // Uses find, because indexing would create the key that is only being asked about.
    auto k = R().find(Canonical(view32, key));
    if (k == R().end()) return std::nullopt;
    auto v = k->second.find(Lower(name));
    if (v == k->second.end()) return std::nullopt;
    // A copy, so later changes to the registry do not reach the caller.
    return v->second;
}
// True only for a path that was itself stored or created, not for the parent of one.
bool RegKeyExists(bool view32, const std::u16string& key) { return R().count(Canonical(view32, key)) != 0; }
int32_t LiveRegKeys() { return Open().Count(); }

}  // namespace sim

namespace plat {
using namespace sim::detail;

uint32_t RegOpenKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out) {
    *out = nullptr;
    if (auto f = Call("RegOpenKeyExW", Utf8(subKey), "access=" + Hex(access))) return static_cast<uint32_t>(*f);
    if (root != kHkeyLocalMachine) return kErrorInvalidHandle;
    // The view is settled here once; the handle keeps the resulting path, so later calls through
    // it need no view flag.
    std::u16string k = Canonical((access & kKeyWow64_32Key) != 0, subKey);
    if (!R().count(k)) return kErrorFileNotFound;
    *out = NewKey(k, Granted(access, kKeyMapping));
    return 0;
}
uint32_t RegCreateKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out,
                         uint32_t* disposition) {
    *out = nullptr;
    if (auto f = Call("RegCreateKeyExW", Utf8(subKey), "options=" + Hex(options) + " access=" + Hex(access)))
        return static_cast<uint32_t>(*f);
    if (root != kHkeyLocalMachine) return kErrorInvalidHandle;
    std::u16string k = Canonical((access & kKeyWow64_32Key) != 0, subKey);
    // Has to be read before the next line, which creates the key if it is missing.
    bool existed = R().count(k) != 0;
    R()[k];
    // The Windows values: 1 for a key that was created, 2 for one that was already there.
    if (disposition) *disposition = existed ? 2 : 1;
    *out = NewKey(k, Granted(access, kKeyMapping));
    return 0;
}
uint32_t RegQueryValueExW(RegKey* key, const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
    if (auto f = Call("RegQueryValueExW", Utf8(name ? name : u""))) return static_cast<uint32_t>(*f);
    SimKey* k = Key(key, "RegQueryValueExW");
    if (k == nullptr) return kErrorInvalidHandle;
    // Rights are those granted at opening; a handle opened only for writing cannot read.
    if (!(k->granted & kKeyQueryValue)) return kErrorAccessDenied;
    auto& values = R()[k->path];
    // A null name and an empty name address the same value.
    auto v = values.find(Lower(name ? name : u""));
    if (v == values.end()) return kErrorFileNotFound;
    uint32_t needed = static_cast<uint32_t>(v->second.data.size());
    // Filled in before the size checks, so the caller learns the type even when only asking for
    // the size or when the buffer is too small.
    if (type) *type = v->second.type;
    // A null buffer is a size query and succeeds. The size pointer must be valid in every case, as
    // it is read or written on each path from here.
    if (data == nullptr) {
        *size = needed;
        return 0;
    }
    // Nothing is copied when the buffer is too small; the caller gets the needed size and can try
    // again.
    if (*size < needed) {
        *size = needed;
        return kErrorMoreData;
    }
    std::memcpy(data, v->second.data.data(), needed);
    *size = needed;
    return 0;
}
uint32_t RegSetValueExW(RegKey* key, const char16_t* name, uint32_t type, const void* data, uint32_t size) {
    if (auto f = Call("RegSetValueExW", Utf8(name ? name : u""))) return static_cast<uint32_t>(*f);
    SimKey* k = Key(key, "RegSetValueExW");
    if (k == nullptr) return kErrorInvalidHandle;
    if (!(k->granted & kKeySetValue)) return kErrorAccessDenied;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Replaces type and data together. The bytes are copied, so the caller's buffer is free for
    // reuse afterwards.
    R()[k->path][Lower(name ? name : u"")] = sim::RegValue{type, std::vector<uint8_t>(p, p + size)};
    return 0;
}
uint32_t RegCloseKey(RegKey* key) {
    SimKey* k = Key(key, "RegCloseKey");
    if (k == nullptr) return kErrorInvalidHandle;
    // After this the handle is no longer found, so a second close or a later query gets
    // kErrorInvalidHandle.
    Open().Delete(k);
    return 0;
}

}  // namespace plat

namespace sim::detail {

// Shared tail of an ANSI query. Only the two string types are converted; other data passes through
// byte for byte.
uint32_t AnswerAnsiValue(uint32_t valueType, const std::vector<uint8_t>& stored, uint32_t* type, void* data,
                         uint32_t* size) {
    std::string bytes(stored.begin(), stored.end());
    if (valueType == plat::kRegSz || valueType == plat::kRegExpandSz) {
        std::u16string wide;
        // Rebuilds the UTF-16 units low byte first and ignores an odd last byte.
        for (size_t i = 0; i + 1 < stored.size(); i += 2) wide.push_back(char16_t(stored[i] | (stored[i + 1] << 8)));
        // Code page 0 is the system's ANSI code page. A stored terminator is converted along with
        // the text.
        bytes = Encode(0, wide);
    }
    if (type) *type = valueType;
    // Measured after the conversion: "AB" with its terminator takes 6 bytes in the store but needs
    // 3 here.
    const uint32_t needed = static_cast<uint32_t>(bytes.size());
    if (data == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return plat::kErrorMoreData;
    }
    std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return 0;
}

}  // namespace sim::detail

namespace plat {
using namespace sim::detail;

uint32_t RegOpenKeyExA(RegKey* root, const char* subKey, uint32_t options, uint32_t access, RegKey** out) {
    *out = nullptr;
    // Decoded first, so that the call text and the lookup use the same wide name; a null subkey
    // counts as empty.
    const std::u16string wide = Decode(0, subKey ? subKey : "");
    if (auto f = Call("RegOpenKeyExA", Utf8(wide), "access=" + Hex(access))) return static_cast<uint32_t>(*f);
    if (root != kHkeyLocalMachine) return kErrorInvalidHandle;
    std::u16string k = Canonical((access & kKeyWow64_32Key) != 0, wide);
    if (!R().count(k)) return kErrorFileNotFound;
    *out = NewKey(k, Granted(access, kKeyMapping));
    return 0;
}

uint32_t RegQueryValueExA(RegKey* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    const std::u16string wide = Decode(0, name ? name : "");
    if (auto f = Call("RegQueryValueExA", Utf8(wide))) return static_cast<uint32_t>(*f);
    SimKey* k = Key(key, "RegQueryValueExA");
    if (k == nullptr) return kErrorInvalidHandle;
    if (!(k->granted & kKeyQueryValue)) return kErrorAccessDenied;
    auto& values = R()[k->path];
    auto v = values.find(Lower(wide));
    if (v == values.end()) return kErrorFileNotFound;
    // The same key, rights and name rules as the wide query; only the form of the answer differs.
    return AnswerAnsiValue(v->second.type, v->second.data, type, data, size);
}

}  // namespace plat
