// Stand-in GROLOAV.dll: DllInstall appends one line per call, "install=<0|1>
// cmd=<text|null>", to the file named by the environment variable
// TARV_GROLOAV_LOG, and answers S_OK.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#define GROLOAV_EXPORT extern "C" __declspec(dllexport)
#define GROLOAV_CALL __stdcall
#else
#define GROLOAV_EXPORT extern "C" __attribute__((visibility("default")))
#define GROLOAV_CALL
#endif

namespace {
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}
}  // namespace

GROLOAV_EXPORT int32_t GROLOAV_CALL DllInstall(int32_t install, const char16_t* commandLine) {
    try {
        const char* log = std::getenv("TARV_GROLOAV_LOG");
        if (log == nullptr) return 0;
        std::string line = install ? "install=1" : "install=0";
        line += " cmd=" + (commandLine ? Narrow(commandLine) : std::string("null")) + "\n";
        if (FILE* f = std::fopen(log, "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    } catch (...) {
    }
    return 0;
}
