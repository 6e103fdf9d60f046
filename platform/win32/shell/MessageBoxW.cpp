// Win32 adapter of the shell and message-box port: MessageBoxW.
#include <windows.h>

#include "tarv/platform/shell.h"
#include "adapt.h"

namespace plat {
using win32::W;

int32_t MessageBoxW(const char16_t* text, const char16_t* caption, uint32_t type) {
    return ::MessageBoxW(nullptr, W(text), W(caption), type);
}

}  // namespace plat
