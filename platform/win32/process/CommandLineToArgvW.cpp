// Win32 adapter of the process, command-line and token port: CommandLineToArgvW.
#include <windows.h>
#include <shellapi.h>

#include "tarv/platform/process.h"
#include "adapt.h"

namespace plat {
using win32::W;

char16_t** CommandLineToArgvW(const char16_t* commandLine, int* argc) {
    return reinterpret_cast<char16_t**>(::CommandLineToArgvW(W(commandLine), argc));
}

}  // namespace plat
