// Win32 adapter of the code-page port: WideCharToMultiByte.
#include <windows.h>

#include "tarv/platform/codepage.h"
#include "adapt.h"

namespace plat {
using win32::W;

int32_t WideCharToMultiByte(uint32_t codePage, const char16_t* text, int32_t length, char* out, int32_t size) {
    return ::WideCharToMultiByte(codePage, 0, W(text), length, out, size, nullptr, nullptr);
}

}  // namespace plat
