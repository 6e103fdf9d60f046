// Simulated processes: programs started (recorded, ending at once), the
// process list, and the program's own command line.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "core.h"
#include "fs.h"
#include "procattr.h"
#include "tarv/platform/clock.h"
#include "tarv/platform/file.h"
#include "tarv/platform/handle.h"
#include "tarv/platform/process.h"
#include "tarv/sim/process.h"
#include "tarv/sim/thread.h"

namespace sim {
namespace detail {
namespace {

// Answers the process calls from one table behind P(), which holds started programs, scripted
// processes, the environment and the memory blocks handed out. Both forms of CreateProcessW check
// their arguments and end in Launch, which picks a script, appends a LaunchRecord and returns a
// handle with the record's index. Nothing really runs: waits and exit codes come from comparing
// the simulated tick count with the record's end. OpenProcess and the listings use the scripted
// processes instead, and processinfo.cpp reaches those through LiveProcesses and OpenedProcessOf.
struct ArgvBlock {
    std::vector<std::u16string> strings;
    // Points into strings, so strings must not change once this is filled.
    std::vector<char16_t*> pointers;
};

struct Processes {
    std::u16string commandLine = u"BIRQSysAction.exe";
    std::vector<LaunchRecord> launches;
    std::function<void(const std::u16string&)> onLaunch;
    std::vector<ProcessEntry> processes;
    uint32_t nextPid = 5000;
    // Used for a program that has no entry of its own in scripts.
    ProgramScript script;
    // Keyed by the pointer array given to the caller, which is the address LocalFree gets back.
    std::map<void*, std::unique_ptr<ArgvBlock>> argvBlocks;
    // Keyed by the path in lower case; ScriptProgram and Launch both apply Lower, so the case of a
    // path does not matter.
    std::map<std::u16string, ProgramScript> scripts;
    std::vector<std::u16string> environment{u"SystemRoot=C:\\Windows", u"TEMP=C:\\Windows\\Temp",
                                            u"windir=C:\\Windows"};
    std::map<char16_t*, std::unique_ptr<char16_t[]>> environmentBlocks;
};

Processes& P() {
    static auto* processes = new Processes;  // never destroyed, as the call log
    return *processes;
}
// Assigning a fresh table also frees the argv and environment blocks still out, so pointers to
// them end here.
const bool g_reset = OnReset([] { P() = Processes(); });

// Serves two kinds of handle. Launch sets launch and pid; OpenProcess sets pid and access and
// leaves launch at SIZE_MAX, which is how the methods tell them apart.
struct ProcessHandle : HandleObject {
    // An index and not a pointer, since the records move when launches grows.
    size_t launch = SIZE_MAX;  // index in launches, for started programs
    uint32_t pid = 0;
    uint32_t access = 0;  // as OpenProcess was asked
    // The wait is recorded on the launch and spends the simulated time the
    // program still runs, or the whole wait.
    uint32_t Wait(uint32_t milliseconds) override {
        Call("WaitForSingleObject", std::to_string(milliseconds));
        // A handle from OpenProcess counts as signalled at once, and no time passes.
        if (launch == SIZE_MAX) return plat::kWaitObject0;
        LaunchRecord& r = P().launches[launch];
        r.waited = true;
        const uint32_t now = plat::GetTickCount();
        // An end tick of 0xFFFFFFFF means the program never ends. The 64-bit maximum then stands
        // above any 32-bit wait, even the infinite one.
        const uint64_t left = r.endTick == 0xFFFFFFFFu ? UINT64_MAX : r.endTick > now ? r.endTick - now : 0;
        // With end tick 1500 and now 1200, left is 300: a wait of 1000 moves the clock by 300 and
        // is signalled, while a wait of 100 moves it by 100 and times out.
        if (left <= milliseconds) {
            if (left) sim::AdvanceClock(static_cast<uint32_t>(left));
            return plat::kWaitObject0;
        }
        if (milliseconds == plat::kInfinite) return Fail(plat::kErrorInvalidParameter), plat::kWaitFailed;  // would hang
        sim::AdvanceClock(milliseconds);
        return plat::kWaitTimeout;
    }
    // For an opened process the first entry with its pid decides, and a pid with no entry counts
    // as ended. For a started program the record's end tick decides.
    bool Ended() const {
        if (launch == SIZE_MAX) {
            for (const sim::ProcessEntry& p : P().processes)
                if (p.pid == pid) return plat::GetTickCount() >= p.exitTick;
            return true;
        }
        const LaunchRecord& r = P().launches[launch];
        return r.endTick != 0xFFFFFFFFu && plat::GetTickCount() >= r.endTick;
    }
};
// Carries no state; Launch hands one out beside the process handle.
struct ThreadHandle : HandleObject {};

// CommandLineToArgvW's rules: the program name ends at the first blank (or
// its closing quote); later arguments honour quotes and backslashes.
std::vector<std::u16string> SplitCommandLine(std::u16string_view s) {
    std::vector<std::u16string> out;
    size_t i = 0;
    std::u16string first;
    // Backslashes mean nothing special in the program name, so a quoted path with blanks is taken
    // as it stands, without its quotes.
    if (i < s.size() && s[i] == u'"') {
        ++i;
        while (i < s.size() && s[i] != u'"') first.push_back(s[i++]);
        if (i < s.size()) ++i;
    } else {
        while (i < s.size() && s[i] != u' ' && s[i] != u'\t') first.push_back(s[i++]);
    }
    // Pushed even when empty, so the result has at least one element and CreateProcessW may call
    // front() on it.
    out.push_back(first);
    for (;;) {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
        if (i >= s.size()) break;
        std::u16string arg;
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
            // Backslashes are counted before they are stored, because their meaning depends on
            // whether a quote follows the run.
            size_t slashes = 0;
            while (i < s.size() && s[i] == u'\\') ++slashes, ++i;
            if (i < s.size() && s[i] == u'"') {
                // Before a quote, two backslashes stand for one, and an odd one left over makes
                // the quote literal. Three backslashes and a quote give one backslash and a quote
                // character; two give one backslash and a quote that opens or closes.
                arg.append(slashes / 2, u'\\');
                if (slashes % 2) {
                    arg.push_back(u'"');
                } else if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
                    // Inside quotes a doubled quote is one literal quote, and the argument stays
                    // quoted: "a""b" gives a"b.
                    arg.push_back(u'"');
                    ++i;
                } else {
                    // The quote itself is dropped. A pair with nothing between still leads to the
                    // push below, so "" gives an empty argument.
                    quoted = !quoted;
                }
                ++i;
            } else {
                // Backslashes not followed by a quote are literal, so C:\dir\x passes unchanged.
                arg.append(slashes, u'\\');
                // Tested again because the run of backslashes may have moved i to a blank or to
                // the end.
                if (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) arg.push_back(s[i++]);
            }
        }
        out.push_back(arg);
    }
    return out;
}

}  // namespace
}  // namespace detail

using namespace detail;

void SetCommandLine(const std::u16string& commandLine) { P().commandLine = commandLine; }
int32_t LiveArgvArrays() { return static_cast<int32_t>(P().argvBlocks.size()); }
// Refers to the live vector, so later starts appear in it, but a start may move the records
// already there.
const std::vector<LaunchRecord>& Launches() { return P().launches; }
void SetProgramScript(ProgramScript script) { P().script = script; }
void OnLaunch(std::function<void(const std::u16string&)> hook) { P().onLaunch = std::move(hook); }
void AddProcess(ProcessEntry entry) { P().processes.push_back(std::move(entry)); }
void ScriptProgram(const std::u16string& path, ProgramScript script) { P().scripts[Lower(path)] = script; }
void SetEnvironment(std::vector<std::u16string> strings) { P().environment = std::move(strings); }
std::vector<std::u16string> Environment() { return P().environment; }
int32_t LiveEnvironmentBlocks() { return static_cast<int32_t>(P().environmentBlocks.size()); }

namespace detail {
// Covers the scripted processes whose exit tick has not come. Programs begun through Launch are
// kept in launches and do not appear.
std::vector<LiveProcess> LiveProcesses() {
    std::vector<LiveProcess> out;
    for (const ProcessEntry& p : P().processes)
        if (plat::GetTickCount() < p.exitTick) out.push_back({p.pid, p.threads, p.baseName});
    return out;
}
// Looks the entry up afresh on each call, so a process that has exited since it was opened gives
// nullopt, as does the handle of a started program.
std::optional<OpenedProcess> OpenedProcessOf(plat::Handle process) {
    auto* h = As<ProcessHandle>(process);
    if (h == nullptr || h->launch != SIZE_MAX) return std::nullopt;
    for (const ProcessEntry& p : P().processes) {
        // Goes on instead of giving up, since a later entry may carry the same pid and still be
        // live.
        if (p.pid != h->pid || plat::GetTickCount() >= p.exitTick) continue;
        return OpenedProcess{h->access,
                             p.imagePath.empty() ? u"C:\\Windows\\system32\\" + p.baseName : p.imagePath,
                             p.privateUsage};
    }
    return std::nullopt;
}
}  // namespace detail

}  // namespace sim

namespace plat {
using namespace sim::detail;

namespace {
// A start of the program `program` (its path, as the script is found by):
// the script decides whether it starts and how it runs; the record is kept
// and the hook sees the start.
bool Launch(sim::LaunchRecord record, const std::u16string& program, const StartupInfo& startup,
            ProcessInformation* info) {
    const uint32_t creationFlags = record.creationFlags;
    auto script = P().scripts.find(Lower(program));
    // The program's own script wins over the general one.
    const sim::ProgramScript run = script == P().scripts.end() ? P().script : script->second;
    // The refusals from here to the image hash test come before the record is appended, so a
    // failed start leaves no trace in launches and uses no pid.
    if (run.missing) return Fail(kErrorFileNotFound);
    uint32_t protection = 0;
    if (creationFlags & kExtendedStartupInfoPresent) {
        if (!AttributeListInitialized(startup.attributeList)) return Fail(kErrorInvalidParameter);
        // The result may be ignored: with no protection level set in the list, protection stays 0.
        AttributeListValue(startup.attributeList, kProcThreadAttributeProtectionLevel, &protection);
    }
    constexpr uint32_t kErrorInvalidImageHash = 577;
    if ((creationFlags & kCreateProtectedProcess) && !run.protectedAllowed) return Fail(kErrorInvalidImageHash);
    // Taken now, because the record is moved away on the next line.
    const std::u16string shown = record.applicationName.empty() ? record.commandLine : record.applicationName;
    P().launches.push_back(std::move(record));
    // Must not be used after the hook below, which may start another program and so move the
    // records.
    sim::LaunchRecord& r = P().launches.back();
    r.protectionLevel = protection;
    r.startTick = GetTickCount();
    // A run time of 0xFFFFFFFF is carried over as "never ends". Otherwise a start at 1000 with 250
    // ms to run ends at 1250, and a run time of 0 has ended by the first wait.
    r.endTick = run.runMs == 0xFFFFFFFFu ? 0xFFFFFFFFu : r.startTick + run.runMs;
    r.exitCode = run.exitCode;
    auto process = std::make_unique<ProcessHandle>();
    process->launch = P().launches.size() - 1;
    process->pid = P().nextPid++;
    // The ids are read before the handle object is moved into NewHandle.
    info->processId = process->pid;
    info->threadId = process->pid + 1;
    info->process = NewHandle(std::move(process));
    info->thread = NewHandle(std::make_unique<ThreadHandle>());
    // Comes last, so the hook finds the record and the caller's info complete.
    if (P().onLaunch) P().onLaunch(shown);
    return true;
}
}  // namespace

bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags, const StartupInfo& startup,
                    ProcessInformation* info) {
    std::u16string line = commandLine;
    if (auto f = Call("CreateProcessW", Utf8(line),
                      "inherit=" + std::to_string(inheritHandles) + " flags=" + Hex(creationFlags)))
        return Fail(static_cast<uint32_t>(*f));
    constexpr uint32_t kDetachedProcess = 0x8, kCreateNewConsole = 0x10;
    // Each flag is accepted alone; together they contradict each other.
    if ((creationFlags & (kDetachedProcess | kCreateNewConsole)) == (kDetachedProcess | kCreateNewConsole))
        return Fail(kErrorInvalidParameter);
    // The script is found by the first word of the command line. This form does not look for the
    // program on the disk.
    return Launch({line, creationFlags, startup.flags, startup.showWindow, false, inheritHandles},
                  SplitCommandLine(line).front(), startup, info);
}
bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    uint32_t creationFlags, const char16_t* environment, const StartupInfo& startup,
                    ProcessInformation* info) {
    const std::u16string app = applicationName ? applicationName : u"";
    const std::u16string line = commandLine ? commandLine : u"";
    if (auto f = Call("CreateProcessW", Utf8(app.empty() ? line : app),
                      "app=" + std::to_string(!app.empty()) + " inherit=" + std::to_string(inheritHandles) +
                          " flags=" + Hex(creationFlags) + " environment=" + std::to_string(environment != nullptr)))
        return Fail(static_cast<uint32_t>(*f));
    // Without an application name the shorter form does the work. It has no parameter for an
    // environment, so a block given here is refused.
    if (app.empty()) {
        if (environment != nullptr) return Fail(kErrorInvalidParameter);
        return CreateProcessW(commandLine, inheritHandles, creationFlags, startup, info);
    }
    // A block of 16-bit units needs the flag that says so.
    if (environment != nullptr && !(creationFlags & kCreateUnicodeEnvironment)) return Fail(kErrorInvalidParameter);
    // The loader opens the image to map it: reading, sharing reading and
    // deletion.
    if (!ReadDiskFile(app)) return Fail(kErrorFileNotFound);
    if (uint32_t e = CheckShare(app, kGenericRead, kFileShareRead | kFileShareDelete)) return Fail(e);
    sim::LaunchRecord record{line, creationFlags, startup.flags, startup.showWindow, false, inheritHandles};
    record.applicationName = app;
    record.ownEnvironment = environment != nullptr;
    // Steps from string to string until an empty one ends the block. For A=1 and B=2, p stands at
    // unit 0, then 4, then at 8 on the closing zero.
    for (const char16_t* p = environment; p != nullptr && *p != 0; p += std::char_traits<char16_t>::length(p) + 1)
        record.environment.emplace_back(p);
    return Launch(std::move(record), app, startup, info);
}
char16_t* GetEnvironmentStringsW() {
    if (auto f = Call("GetEnvironmentStringsW")) return Fail(static_cast<uint32_t>(*f)), nullptr;
    std::u16string block;
    for (const std::u16string& s : P().environment) block += s + u'\0';
    block += u'\0';
    if (block.size() == 1) block += u'\0';  // an empty block still ends twice
    auto units = std::make_unique<char16_t[]>(block.size());
    std::copy(block.begin(), block.end(), units.get());
    char16_t* p = units.get();
    // The table owns the block until FreeEnvironmentStringsW; p was read first because the move
    // empties units.
    P().environmentBlocks[p] = std::move(units);
    return p;
}
bool FreeEnvironmentStringsW(char16_t* block) {
    Call("FreeEnvironmentStringsW");
    // Erasing frees the block. An address not in the table, or one already freed, gives an error
    // instead.
    return P().environmentBlocks.erase(block) ? true : Fail(kErrorInvalidParameter);
}
bool GetExitCodeProcess(Handle process, uint32_t* exitCode) {
    if (auto f = Call("GetExitCodeProcess")) return Fail(static_cast<uint32_t>(*f));
    auto* h = As<ProcessHandle>(process);
    if (h == nullptr) return Fail(kErrorInvalidHandle);
    // A running program yields the still-active code and the call succeeds. An ended one yields
    // its script's code, or 0 for a process opened by pid.
    if (!h->Ended()) *exitCode = kStillActive;
    else *exitCode = h->launch == SIZE_MAX ? 0 : P().launches[h->launch].exitCode;
    return true;
}
bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) {
    if (auto f = Call("EnumProcesses")) return Fail(static_cast<uint32_t>(*f));
    uint32_t n = 0;
    ids[n++] = 0;  // the idle process
    for (const sim::ProcessEntry& p : P().processes) {
        if (GetTickCount() >= p.exitTick) continue;
        // A full buffer cuts the list short without an error. With 8 bytes, id 0 and one more fit,
        // and the caller sees all 8 bytes used.
        if ((n + 1) * sizeof(uint32_t) > bytes) break;
        ids[n++] = p.pid;
    }
    *bytesReturned = n * sizeof(uint32_t);
    return true;
}
Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) {
    Call("OpenProcess", std::to_string(pid) + " " + std::to_string(access));
    for (const sim::ProcessEntry& p : P().processes) {
        if (p.pid != pid || GetTickCount() >= p.exitTick) continue;
        // The limited right in the request selects openLimited even when other rights are asked
        // with it.
        bool allowed = (access & kProcessQueryLimitedInformation) ? p.openLimited : p.openFull;
        if (!allowed) break;
        auto h = std::make_unique<ProcessHandle>();
        h->pid = pid;
        // Kept for later, as GetProcessMemoryInfo and QueryFullProcessImageNameW check it.
        h->access = access;
        return NewHandle(std::move(h));
    }
    // Reached for a refused, an unknown and an exited pid alike.
    SetLastError(pid == 0 ? kErrorInvalidParameter : kErrorAccessDenied);
    return nullptr;
}
uint32_t GetModuleBaseNameW(Handle process, char16_t* buffer, uint32_t size) {
    auto* h = As<ProcessHandle>(process);
    if (h == nullptr) return Fail(kErrorInvalidHandle), 0;
    for (const sim::ProcessEntry& p : P().processes)
        if (p.pid == h->pid) return CopyOut(p.baseName, buffer, size);
    return Fail(kErrorInvalidParameter), 0;
}
// The pointer holds until SetCommandLine or a reset changes the string.
const char16_t* GetCommandLineW() { return P().commandLine.c_str(); }
char16_t** CommandLineToArgvW(const char16_t* commandLine, int* argc) {
    if (auto f = Call("CommandLineToArgvW")) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    auto block = std::make_unique<ArgvBlock>();
    block->strings = SplitCommandLine(commandLine);
    // Pointers are taken once all strings are in place; growing the vector afterwards could move
    // their characters.
    for (auto& s : block->strings) block->pointers.push_back(s.data());
    // The array ends in a null pointer that argc does not count.
    block->pointers.push_back(nullptr);
    *argc = static_cast<int>(block->strings.size());
    // Read before the move. Moving the unique_ptr leaves the block where it is, so argv stays
    // valid.
    char16_t** argv = block->pointers.data();
    P().argvBlocks[argv] = std::move(block);
    return argv;
}
void LocalFree(void* p) {
    Call("LocalFree");
    // Erasing frees strings and pointers together. Null is accepted, and an address the table does
    // not know is reported as stray.
    if (p != nullptr && P().argvBlocks.erase(p) == 0) Stray("LocalFree");
}

}  // namespace plat
