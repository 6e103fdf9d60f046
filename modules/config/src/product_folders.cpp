#include "product_folders.h"

#include <cstring>
#include <string_view>

#include <tarv/platform/folders.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>

namespace ctrlcfg {

namespace {

constexpr char16_t kProductSetupKey[] = u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";
constexpr char16_t kCompanySetupKey[] = u"SOFTWARE\\Vorna Software\\Setup";
constexpr char kCompanySetupKeyA[] = "SOFTWARE\\Vorna Software\\Setup";
constexpr uint32_t kValueBytes = 520;  // 260 units, terminator included

bool IsText(uint32_t type) { return type == plat::kRegSz || type == plat::kRegExpandSz; }

// A text value of at most kValueBytes bytes, without the terminators it may
// or may not carry; n is its length in units.
bool ReadText(plat::RegKey* key, const char16_t* name, char16_t (&text)[kValueBytes / 2 + 1], size_t* n) {
    std::memset(text, 0, sizeof text);
    uint32_t type = 0;
    uint32_t size = kValueBytes;
    if (plat::RegQueryValueExW(key, name, &type, text, &size) != 0 || !IsText(type)) {
        return false;
    }
    size_t units = size / 2;
    while (units > 0 && text[units - 1] == 0) {
        --units;
    }
    text[units] = 0;
    *n = units;
    return true;
}

bool ReadTextA(plat::RegKey* key, const char* name, char (&text)[261], size_t* n) {
    std::memset(text, 0, sizeof text);
    uint32_t type = 0;
    uint32_t size = 260;
    if (plat::RegQueryValueExA(key, name, &type, text, &size) != 0 || !IsText(type)) {
        return false;
    }
    size_t bytes = size;
    while (bytes > 0 && text[bytes - 1] == 0) {
        --bytes;
    }
    text[bytes] = 0;
    *n = bytes;
    return true;
}

// StringCchCat's rule: as much as fits, the buffer always terminated.
template <class C>
void Append(C* buffer, size_t capacity, std::basic_string_view<C> more) {
    size_t used = std::char_traits<C>::length(buffer);
    for (C c : more) {
        if (used + 1 >= capacity) {
            break;
        }
        buffer[used++] = c;
    }
    buffer[used] = 0;
}

}  // namespace

bool GetInstallFolder(char16_t* buffer) {
    plat::ScopedRegKey key;
    if (plat::RegOpenKeyExW(plat::kHkeyLocalMachine, kProductSetupKey, 0, plat::kKeyRead | plat::kKeyWow64_32Key,
                            key.receive()) != 0) {
        return false;
    }
    char16_t text[kValueBytes / 2 + 1];
    size_t n = 0;
    if (!ReadText(key.get(), u"Path", text, &n) || n >= kValueBytes / 2) {
        return false;
    }
    std::memcpy(buffer, text, (n + 1) * sizeof(char16_t));
    return true;
}

bool GetDataFolder(char16_t* buffer, uint32_t capacity) {
    char16_t common[plat::kMaxPath] = {};
    if (capacity < plat::kMaxPath ||
        plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, common) < 0) {
        return false;
    }
    buffer[0] = 0;
    Append<char16_t>(buffer, capacity, common);
    plat::ScopedRegKey key;
    if (plat::RegOpenKeyExW(plat::kHkeyLocalMachine, kCompanySetupKey, 0, plat::kKeyRead | plat::kKeyWow64_32Key,
                            key.receive()) != 0) {
        return false;
    }
    for (const char16_t* name : {u"InitialCompanyName", u"InitialProductName"}) {
        char16_t text[kValueBytes / 2 + 1];
        size_t n = 0;
        if (!ReadText(key.get(), name, text, &n) || n == 0) {
            return false;
        }
        Append<char16_t>(buffer, capacity, u"\\");
        Append<char16_t>(buffer, capacity, std::u16string_view(text, n));
    }
    return true;
}

bool GetDataFolderAnsi(char* buffer) {
    char common[plat::kMaxPath] = {};
    buffer[0] = 0;
    if (plat::SHGetFolderPathA(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, common) < 0) {
        return false;
    }
    Append<char>(buffer, kNarrowFolderBytes, common);
    plat::ScopedRegKey key;
    if (plat::RegOpenKeyExA(plat::kHkeyLocalMachine, kCompanySetupKeyA, 0, plat::kKeyRead | plat::kKeyWow64_32Key,
                            key.receive()) != 0) {
        return false;
    }
    for (const char* name : {"InitialCompanyName", "InitialProductName"}) {
        char text[261];
        size_t n = 0;
        if (!ReadTextA(key.get(), name, text, &n) || n == 0) {
            return false;
        }
        Append<char>(buffer, kNarrowFolderBytes, "\\");
        Append<char>(buffer, kNarrowFolderBytes, std::string_view(text, n));
    }
    return true;
}

}  // namespace ctrlcfg
