// Win32 adapter of the code-page port: MultiByteToWideChar.
#include <windows.h>

#include "tarv/platform/codepage.h"
#include "adapt.h"

namespace plat {
using win32::W;

int32_t MultiByteToWideChar(uint32_t codePage, const char* text, int32_t length, char16_t* out, int32_t size) {
    return ::MultiByteToWideChar(codePage, 0, text, length, W(out), size);
}

}  // namespace plat
