// Runs the real BIRQSysAction.exe beside this program the way its caller
// does: one command line per run, \\.\pipe\birqsysaction served for it. Prints
// each run's exit code, its standard output and the record it wrote to the
// pipe, decoded by the program's own record classes. Each argument is one
// command line; without any, a few that work under Wine.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pipe_records.h"
#include "text.h"

namespace {

constexpr DWORD kRunTimeoutMs = 120000;
const wchar_t kPipeName[] = L"\\\\.\\pipe\\birqsysaction";

const wchar_t* const kDefaultCommands[] = {
    L"/queryRB",
    L"/status JOVTREM",
    L"/createSnapshot C:\\",
    L"/getSnapshotVolumes {A1A1A1A1-2222-3333-4444-555555555555}",
    L"/deleteSnapshot {A1A1A1A1-2222-3333-4444-555555555555}",
    L"/setMaxSnapshotSize 10",
};

std::string Narrow(const std::wstring& text) {
    return sa::Narrow(std::u16string(text.begin(), text.end()));
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

// The record a command writes when it writes one, by its first word.
enum class Record { None, Result, Snapshot, SnapshotList };

Record RecordOf(const std::wstring& commandLine) {
    std::wstring command = commandLine.substr(0, commandLine.find(L' '));
    std::u16string c(command.begin(), command.end());
    if (sa::EqualsNoCase(c, u"/createSnapshot")) return Record::Snapshot;
    if (sa::EqualsNoCase(c, u"/deleteSnapshot") || sa::EqualsNoCase(c, u"/getSnapshotVolumes"))
        return Record::SnapshotList;
    if (sa::EqualsNoCase(c, u"/setMaxSnapshotSize")) return Record::Result;
    return Record::None;
}

// Serves the pipe for one client without a thread: the connection and each
// read are overlapped, so the wait for them is bounded and a program that
// never opens the pipe leaves nothing pending.
class PipeServer {
public:
    PipeServer()
        : pipe_(CreateNamedPipeW(kPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 0, 65536, 0, nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!pipe_.h || !event_.h) return;
        overlapped_.hEvent = event_.h;
        if (ConnectNamedPipe(pipe_.h, &overlapped_)) {
            connected_ = true;
        } else {
            DWORD error = GetLastError();
            connected_ = error == ERROR_PIPE_CONNECTED;
            pending_ = error == ERROR_IO_PENDING;
        }
    }
    ~PipeServer() { Cancel(); }
    bool valid() const { return connected_ || pending_; }
    HANDLE connectEvent() const { return event_.h; }

    // True when a client connected; then its bytes up to its close.
    bool Collect(DWORD timeoutMs, std::vector<uint8_t>* bytes) {
        if (pending_ && WaitForSingleObject(event_.h, 0) == WAIT_OBJECT_0) {
            DWORD n = 0;
            pending_ = false;
            connected_ = GetOverlappedResult(pipe_.h, &overlapped_, &n, FALSE) != 0;
        }
        if (!connected_) return false;
        uint8_t buffer[4096];
        for (;;) {
            DWORD n = 0;
            ResetEvent(event_.h);
            if (!ReadFile(pipe_.h, buffer, sizeof buffer, &n, &overlapped_)) {
                if (GetLastError() != ERROR_IO_PENDING) break;  // the client closed its end
                pending_ = true;
                if (WaitForSingleObject(event_.h, timeoutMs) != WAIT_OBJECT_0) break;
                pending_ = false;
                if (!GetOverlappedResult(pipe_.h, &overlapped_, &n, FALSE)) break;
            }
            if (n == 0) break;
            bytes->insert(bytes->end(), buffer, buffer + n);
        }
        return true;
    }

private:
    void Cancel() {
        if (!pending_) return;
        CancelIo(pipe_.h);
        DWORD n = 0;
        GetOverlappedResult(pipe_.h, &overlapped_, &n, TRUE);
        pending_ = false;
    }

    Handle pipe_;
    Handle event_;
    OVERLAPPED overlapped_{};
    bool connected_ = false;
    bool pending_ = false;
};

std::wstring Folder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.rfind(L'\\'));
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, " %02X", v);
        out += b;
    }
    return out;
}

std::string List(const std::vector<std::u16string>& items) {
    if (items.empty()) return "(none)";
    std::string out;
    for (const std::u16string& item : items) out += (out.empty() ? "" : ", ") + sa::Narrow(item);
    return out;
}

void PrintResult(const char* indent, const sa::VSSResult& r) {
    std::printf("%ssuccess %u, error %ld\n", indent, static_cast<unsigned>(r.success), static_cast<long>(r.error));
}

void PrintSnapshot(const char* indent, const sa::VSSSnapshotResult& r) {
    PrintResult(indent, r);
    std::printf("%sset id \"%s\"\n%ssnapshot devices %s\n%svolume devices %s\n", indent, sa::Narrow(r.setId).c_str(),
                indent, List(r.snapshotDevices).c_str(), indent, List(r.volumeDevices).c_str());
}

// Decodes the bytes with the program's own classes, read back from a pipe as
// the caller reads them; false when they do not make one whole record.
bool Decode(Record kind, const std::vector<uint8_t>& bytes) {
    if (kind == Record::None) {
        std::printf("  record: none expected of this command\n");
        return false;
    }
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, static_cast<DWORD>(bytes.size() + 1))) return false;
    Handle reader(readEnd), writer(writeEnd);
    if (!bytes.empty() && !sa::WriteAll(writer.h, bytes.data(), static_cast<uint32_t>(bytes.size()))) return false;
    CloseHandle(writer.h);
    writer.h = nullptr;

    // The classes have no virtual destructor: each lives here as itself.
    sa::VSSResult result;
    sa::VSSSnapshotResult snapshot;
    sa::VSSSnapshotListResult list;
    sa::VSSResult* record = &list;
    if (kind == Record::Result) record = &result;
    if (kind == Record::Snapshot) record = &snapshot;
    if (!record->Read(reader.h)) {
        std::printf("  record: does not decode\n");
        return false;
    }
    uint8_t extra = 0;
    DWORD n = 0;
    bool trailing = ReadFile(reader.h, &extra, 1, &n, nullptr) && n > 0;
    if (kind == Record::SnapshotList) {
        std::printf("  record VSSSnapshotListResult: ");
        PrintResult("", list);
        for (size_t i = 0; i < list.entries.size(); ++i) {
            std::printf("    entry %zu (VSSSnapshotResult):\n", i);
            PrintSnapshot("      ", list.entries[i]);
        }
    } else if (kind == Record::Snapshot) {
        std::printf("  record VSSSnapshotResult:\n");
        PrintSnapshot("    ", snapshot);
    } else {
        std::printf("  record VSSResult: ");
        PrintResult("", result);
    }
    if (trailing) std::printf("  record: bytes follow the record\n");
    return !trailing;
}

// One run; false when it could not be made or ended, or when what it wrote to
// the pipe is not one whole record of its command. Whether a command writes
// a record at all is the program's rule, shown and not judged here.
bool Run(const std::wstring& exe, const std::wstring& arguments) {
    std::printf("== BIRQSysAction.exe %s\n", Narrow(arguments).c_str());
    std::fflush(stdout);
    PipeServer server;
    if (!server.valid()) {
        std::printf("  cannot serve %s (%lu)\n", Narrow(kPipeName).c_str(), GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 65536)) return false;
    Handle reader(outRead);
    Handle writer(outWrite);
    SetHandleInformation(reader.h, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writer.h;
    si.hStdError = writer.h;
    std::wstring line = L"\"" + exe + L"\" " + arguments;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("  cannot start %s (%lu)\n", Narrow(exe).c_str(), GetLastError());
        return false;
    }
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    CloseHandle(writer.h);
    writer.h = nullptr;

    // The program's end, not the standard-output pipe's: a desktop process
    // that Wine starts for the program's first window inherits the write end.
    HANDLE waits[] = {process.h, server.connectEvent()};
    std::vector<uint8_t> record;
    bool connected = false;
    if (WaitForMultipleObjects(2, waits, FALSE, kRunTimeoutMs) == WAIT_OBJECT_0 + 1)
        connected = server.Collect(kRunTimeoutMs, &record);
    bool ended = WaitForSingleObject(process.h, kRunTimeoutMs) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(process.h, 0xFFFFFFFF);
        std::printf("  did not end within %lu s\n", kRunTimeoutMs / 1000);
        return false;
    }
    if (!connected) connected = server.Collect(0, &record);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.h, &exitCode);

    std::string out;
    char buffer[512];
    DWORD available = 0, n = 0;
    while (PeekNamedPipe(reader.h, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(reader.h, buffer, sizeof buffer, &n, nullptr) && n > 0)
        out.append(buffer, n);

    std::printf("  exit code %lu\n", exitCode);
    std::printf("  standard output: %s\n", out.empty() ? "(none)" : ("\"" + out + "\"").c_str());
    if (!connected) {
        std::printf("  pipe: not opened\n");
        return true;
    }
    std::printf("  pipe: %zu bytes:%s\n", record.size(), Hex(record).c_str());
    return Decode(RecordOf(arguments), record);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring exe = Folder() + L"\\BIRQSysAction.exe";
    std::vector<std::wstring> commands;
    for (int i = 1; i < argc; ++i) commands.emplace_back(argv[i]);
    if (commands.empty()) commands.assign(std::begin(kDefaultCommands), std::end(kDefaultCommands));
    bool ok = true;
    for (const std::wstring& c : commands) ok = Run(exe, c) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}
