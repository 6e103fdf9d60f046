// Stand-in for a program the deliverables start (the security-center tool,
// its launcher, the agent's tool): one program built under each name. It appends its command
// line, as UTF-8 and a line end, to <name>.log beside it, then exits with the
// code written in <name>.exit beside it (0 without one); a second number
// there is how many milliseconds it runs first. Built as the security-center
// tool, it also appends to <name>.mutex whether the library's machine-wide
// mutex was held when it started ("held" or "free").
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 99;
    std::wstring base(self, n);
    const size_t dot = base.rfind(L'.');
    if (dot != std::wstring::npos && dot > base.rfind(L'\\')) base.resize(dot);

    const wchar_t* line = GetCommandLineW();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, &text[0], bytes, nullptr, nullptr);
    text += "\r\n";
#if defined(STANDIN_LOGS_ZONE_CHECKS)
    wchar_t zone[64] = L"(unset)";
    GetEnvironmentVariableW(L"SEE_MASK_NOZONECHECKS", zone, 64);
    char zoneText[64] = "";
    WideCharToMultiByte(CP_UTF8, 0, zone, -1, zoneText, sizeof zoneText, nullptr, nullptr);
    text += std::string("SEE_MASK_NOZONECHECKS=") + zoneText + "\r\n";
#endif
    HANDLE log = CreateFileW((base + L".log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return 98;
    DWORD written = 0;
    WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(log);

#if defined(STANDIN_NOTES_QORWSC_MUTEX)
    {
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\QORWSC_Mutex");
        const DWORD w = m ? WaitForSingleObject(m, 0) : WAIT_FAILED;
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) ReleaseMutex(m);
        if (m) CloseHandle(m);
        const char* note = w == WAIT_TIMEOUT ? "held\r\n" : "free\r\n";
        HANDLE notes = CreateFileW((base + L".mutex").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (notes != INVALID_HANDLE_VALUE) {
            WriteFile(notes, note, 6, &written, nullptr);
            CloseHandle(notes);
        }
    }
#endif
    unsigned code = 0, runMs = 0;
    if (FILE* script = _wfopen((base + L".exit").c_str(), L"r")) {
        if (std::fscanf(script, "%u %u", &code, &runMs) < 1) code = 0;
        std::fclose(script);
    }
    if (runMs) Sleep(runMs);
    return static_cast<int>(code);
}
