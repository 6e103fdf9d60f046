// Stand-in of the programs the deliverables start (the agent's tool
// XAVOCU.EXE, ...): it appends its command line to "<program>.log" beside
// it and exits with the number in "<program>.exitcode" beside it (0 without
// one). Windows only: natively the simulated process table plays its part.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain() {
    wchar_t path[MAX_PATH + 16];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 99;
    wchar_t file[MAX_PATH + 16];
    std::swprintf(file, MAX_PATH + 16, L"%ls.log", path);
    if (FILE* log = _wfopen(file, L"ab")) {
        const wchar_t* line = ::GetCommandLineW();
        char utf8[8192];
        int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, nullptr, nullptr);
        if (bytes > 0) std::fprintf(log, "%s\n", utf8);
        std::fclose(log);
    }
    std::swprintf(file, MAX_PATH + 16, L"%ls.exitcode", path);
    int code = 0;
    if (FILE* script = _wfopen(file, L"rb")) {
        if (std::fscanf(script, "%d", &code) != 1) code = 0;
        std::fclose(script);
    }
    return code;
}
