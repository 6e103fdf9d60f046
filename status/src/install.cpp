#include "install.h"

#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>

#include "text.h"
#include "zelk.h"

namespace zelk {
namespace {
const plat::Guid kFile{0x1B7D2C01, 0x4A6E, 0x4F11, {0x8C, 0x21, 0x5D, 0x0E, 0x61, 0x93, 0xA4, 0x02}};

bool Append(char16_t* buffer, size_t capacity, size_t& at, const char16_t* text) {
    for (size_t i = 0; text[i]; ++i) {
        if (at + 1 >= capacity) return false;
        buffer[at++] = text[i];
    }
    buffer[at] = 0;
    return true;
}
}  // namespace

bool InstallFolder(char16_t* buffer, size_t capacity) {
    if (capacity < 2) return false;
    buffer[0] = 0;
    plat::ScopedRegKey key;
    uint32_t error = plat::RegOpenKeyExW(plat::kHkeyLocalMachine, kSetupKey, 0, plat::kKeyRead, key.receive());
    if (error != 0) {
        Trace(kFile, 1, u"RegOpenKeyExW Setup", error);
        return false;
    }
    uint32_t type = 0;
    uint32_t bytes = static_cast<uint32_t>(capacity * sizeof(char16_t));
    error = plat::RegQueryValueExW(key.get(), u"Path", &type, buffer, &bytes);
    if (error != 0) {
        buffer[0] = 0;
        Trace(kFile, 2, u"RegQueryValueExW Path", error);
        return false;
    }
    // Registry data need not end in a terminator: the text must fit with one.
    size_t units = bytes / sizeof(char16_t);
    size_t length = 0;
    while (length < units && buffer[length] != 0) ++length;
    if ((type != plat::kRegSz && type != 2 /* REG_EXPAND_SZ */) || length + 1 > capacity) {
        buffer[0] = 0;
        Trace(kFile, 3, u"Path not a text that fits", type);
        return false;
    }
    buffer[length] = 0;
    if (length >= 2 && buffer[0] == u'"') {
        // The closing quote goes only when there is one.
        const size_t end = buffer[length - 1] == u'"' ? length - 1 : length;
        for (size_t i = 1; i < end; ++i) buffer[i - 1] = buffer[i];
        buffer[end - 1] = 0;
    }
    return buffer[0] != 0;
}

bool InstallFolderWithSlash(char16_t* buffer, size_t capacity) {
    if (!InstallFolder(buffer, capacity)) return false;
    size_t n = Length(buffer);
    if (buffer[n - 1] == u'\\') return true;
    return Append(buffer, capacity, n, u"\\");
}

bool WorksFile(const char16_t* name, char16_t* buffer, size_t capacity) {
    if (!InstallFolderWithSlash(buffer, capacity)) return false;
    size_t n = Length(buffer);
    if (Append(buffer, capacity, n, u"ZelkWorks\\") && Append(buffer, capacity, n, name)) return true;
    buffer[0] = 0;
    Trace(kFile, 4, u"path too long for its buffer", capacity);
    return false;
}

}  // namespace zelk
