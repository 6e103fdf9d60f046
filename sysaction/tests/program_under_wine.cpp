// The real BIRQSysAction.exe started as its own process under Windows (Wine):
// exit codes, its standard-output line, the record it writes to a pipe this
// test serves, and the scan provider reached through the registry.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "pipe_records.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring Folder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.rfind(L'\\'));
}

struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string stdOut;
    std::vector<uint8_t> pipe;
    bool pipeConnected = false;
};

// Serves \\.\pipe\birqsysaction for one client and keeps what it writes.
class PipeServer {
public:
    // reader, when given, reads the client's record from the pipe itself.
    explicit PipeServer(std::function<void(HANDLE)> reader = nullptr) {
        pipe_ = CreateNamedPipeW(L"\\\\.\\pipe\\birqsysaction", PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                 65536, 0, nullptr);
        thread_ = std::thread([this, reader] {
            BOOL connected = ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            if (!connected) return;
            // Whoever connected, its bytes are read: the program may have
            // written and ended before this thread ran, and Finish's own
            // connection writes nothing.
            connected_ = true;
            if (reader) {
                reader(pipe_);
                return;
            }
            uint8_t buffer[4096];
            DWORD n = 0;
            while (ReadFile(pipe_, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes_.insert(bytes_.end(), buffer, buffer + n);
        });
    }
    ~PipeServer() { Finish(); }
    bool valid() const { return pipe_ != INVALID_HANDLE_VALUE; }
    void Finish() {
        if (!thread_.joinable()) return;
        // A program that never opened the pipe leaves the server waiting: one
        // connection of our own ends the wait. It gets through only when no
        // client took the single instance, so it tells the two cases apart.
        bool own = false;
        if (!connected_) {
            HANDLE h = CreateFileW(L"\\\\.\\pipe\\birqsysaction", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                own = true;
                CloseHandle(h);
            }
        }
        thread_.join();
        if (own) connected_ = false;
        CloseHandle(pipe_);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    bool connected() const { return connected_; }

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
    std::vector<uint8_t> bytes_;
    std::atomic<bool> connected_{false};
};

Outcome StartProgram(const std::wstring& arguments, bool servePipe = false,
                     std::function<void(HANDLE)> reader = nullptr) {
    Outcome out;
    std::unique_ptr<PipeServer> server;
    if (servePipe) {
        server = std::make_unique<PipeServer>(reader);
        EXPECT_TRUE(server->valid());
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 65536));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring exe = Folder() + L"\\" + L"" SYSACTION_EXE_W;
    std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    EXPECT_TRUE(started) << GetLastError();
    if (started) {
        // The program's end, not the pipe's: a desktop process that the
        // program's first window starts inherits its standard handles and
        // keeps the write end open. The line is far smaller than the pipe's
        // buffer, so it waits there whole.
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
        GetExitCodeProcess(pi.hProcess, &out.exitCode);
        char buffer[512];
        DWORD available = 0, n = 0;
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
            out.stdOut.append(buffer, n);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(readEnd);
    if (server) {
        server->Finish();
        out.pipe = server->bytes();
        out.pipeConnected = server->connected();
    }
    return out;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(SysActionProcess, ExitCodesOfTableRows) {
    struct Row {
        const wchar_t* arguments;
        DWORD exitCode;
    };
    for (const Row& row : {Row{L"", 1}, Row{L"/unknown", 1}, Row{L"/queryRB extra", 1}, Row{L"/createSnapshot", 1},
                           Row{L"/deleteSnapshot JOVTREM", 1}, Row{L"/enable JOVTREM", 1},
                           Row{L"/disable JOVTREML", 1}}) {
        Outcome o = StartProgram(row.arguments);
        EXPECT_EQ(o.exitCode, row.exitCode) << std::string(row.arguments, row.arguments + wcslen(row.arguments));
        EXPECT_EQ(o.stdOut, "");
    }
}

TEST(SysActionProcess, StatusOfAnAbsentComponentIsFour) {
    EXPECT_EQ(StartProgram(L"/status JOVTREM").exitCode, 4u);
    EXPECT_EQ(StartProgram(L"/status JOVTREML").exitCode, 4u);
}

TEST(SysActionProcess, QueryRecycleBinWritesTheExactLine) {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    ASSERT_EQ(SHQueryRecycleBinW(nullptr, &info), S_OK);
    char expected[64];
    std::snprintf(expected, sizeof expected, "TARV_OK;%lld;%lld", static_cast<long long>(info.i64NumItems),
                  static_cast<long long>(info.i64Size));
    Outcome o = StartProgram(L"/queryRB");
    EXPECT_EQ(o.exitCode, 1u);
    EXPECT_EQ(o.stdOut, expected);
}

TEST(SysActionProcess, RefusedIncrementalSnapshotWritesThirteenBytes) {
    Outcome o = StartProgram(L"/createSnapshot /incremental", true);
    EXPECT_EQ(o.exitCode, 1u);
    EXPECT_TRUE(o.pipeConnected);
    EXPECT_EQ(o.pipe, Bytes({0x00, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x7C, 0, 0x7C, 0}));
}

TEST(SysActionProcess, OtherSnapshotCommandsRecordsWhenVssRefuses) {
    Outcome size = StartProgram(L"/setMaxSnapshotSize abc", true);
    EXPECT_EQ(size.exitCode, 1u);
    EXPECT_EQ(size.pipe, Bytes({0, 0, 0, 0, 0}));
    Outcome volumes = StartProgram(L"/getSnapshotVolumes {A1A1A1A1-2222-3333-4444-555555555555}", true);
    EXPECT_EQ(volumes.exitCode, 1u);
    EXPECT_EQ(volumes.pipe, Bytes({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x7C, 0, 0x7C, 0}));
}

TEST(SysActionProcess, ReaderSideReadsTheRecordFromTheRealPipe) {
    sa::VSSSnapshotListResult list;
    bool read = false;
    Outcome o = StartProgram(L"/getSnapshotVolumes {A1A1A1A1-2222-3333-4444-555555555555} x", true,
                             [&](HANDLE pipe) { read = list.Read(pipe); });
    EXPECT_EQ(o.exitCode, 1u);
    ASSERT_TRUE(read);
    EXPECT_EQ(list.success, 1);
    ASSERT_EQ(list.entries.size(), 2u);
    for (const auto& entry : list.entries) {
        EXPECT_EQ(entry.success, 0);
        EXPECT_TRUE(entry.setId.empty()) << "VSS refused before the id was taken";
        EXPECT_TRUE(entry.snapshotDevices.empty());
        EXPECT_TRUE(entry.volumeDevices.empty());
    }
}

TEST(SysActionProcess, NoPipeNoRecordStillOne) {
    EXPECT_EQ(StartProgram(L"/setMaxSnapshotSize 10").exitCode, 1u);
}

// The install folder is read from the 32-bit view; GROLOAV.dll lies in its
// x64 subfolder (the build puts the stand-in there).
TEST(SysActionProcess, ScanProviderIsReachedThroughTheInstallFolder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorna Security\\Tarv Av\\Setup", 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring folder = Folder();
    ASSERT_EQ(RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring log = std::wstring(temp) + L"groloav-calls.log";
    DeleteFileW(log.c_str());
    SetEnvironmentVariableW(L"TARV_GROLOAV_LOG", log.c_str());

    EXPECT_EQ(StartProgram(L"/regGROLOAV").exitCode, 1u);
    EXPECT_EQ(StartProgram(L"/unregAmsiProv").exitCode, 1u);

    std::string calls;
    if (FILE* f = _wfopen(log.c_str(), L"rb")) {
        char buffer[256];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) calls.append(buffer, n);
        fclose(f);
    }
    EXPECT_EQ(calls, "install=1 cmd=null\ninstall=0 cmd=/AmsiProv\n");
    DeleteFileW(log.c_str());
    SetEnvironmentVariableW(L"TARV_GROLOAV_LOG", nullptr);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorna Security\\Tarv Av\\Setup", KEY_WOW64_32KEY, 0);
}

}  // namespace
