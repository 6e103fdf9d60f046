// Win32 adapter of the code-page port.
#include <windows.h>

#include "tarv/platform/codepage.h"
#include "adapt.h"

namespace plat {
using win32::W;

int32_t MultiByteToWideChar(uint32_t codePage, const char* text, int32_t length, char16_t* out, int32_t size) {
    return ::MultiByteToWideChar(codePage, 0, text, length, W(out), size);
}
int32_t WideCharToMultiByte(uint32_t codePage, const char16_t* text, int32_t length, char* out, int32_t size) {
    return ::WideCharToMultiByte(codePage, 0, W(text), length, out, size, nullptr, nullptr);
}
uint32_t GetACP() { return ::GetACP(); }

}  // namespace plat
