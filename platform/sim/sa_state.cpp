// Simulated Windows for the system-action ports: calls log, failures, clock,
// command line, registry, handles, pipes, shell, modules, services, processes,
// tokens, volumes and trace.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "sa_internal.h"
#include "tarv/platform/clock.h"
#include "tarv/platform/file.h"
#include "tarv/platform/module.h"
#include "tarv/platform/process.h"
#include "tarv/platform/registry.h"
#include "tarv/platform/services.h"
#include "tarv/platform/shell.h"
#include "tarv/platform/sync.h"
#include "tarv/platform/trace.h"
#include "tarv/platform/volume.h"

namespace sim {
namespace detail {
namespace {

// FailCall fills remaining and leaves nth at 0; FailNthCall fills nth and leaves remaining at 0.
// Call tests nth first, so the "0: forever" reading of remaining holds only for entries whose nth
// is 0.
struct Failure {
    int64_t code;
    uint32_t remaining;  // 0: forever
    uint32_t nth;        // nonzero: only that call
};

// pendingLeft is loaded from the script by ControlService and counted down by QueryServiceStatus,
// so a slow stop is measured in queries and not in clock time.
struct Service {
    ServiceScript script;
    uint32_t pendingLeft = 0;
};

// accept is the number of bytes the reader will still take, with 0xFFFFFFFF as "no limit".
// openFlags stays empty until CreateFileW opens the pipe.
struct Server {
    uint32_t accept = 0xFFFFFFFFu;
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> openFlags;
};

// One of the two members is in use: RegisterModule fills exports and leaves sharedObject empty,
// RegisterModuleFile does the reverse. LoadLibraryExW decides by whether sharedObject is empty.
struct ModuleEntry {
    Exports exports;
    std::string sharedObject;
};

// entry is null for a library opened straight from disk, and dl is null for a module that is only
// a table of exports. entry points into State::modules, whose map nodes keep their address as
// others are added, but ResetState destroys them, so no handle may be used across a reset.
struct SimModule {
    const ModuleEntry* entry;
    void* dl;
};

// pointers refer to the characters inside strings, so strings must be complete before the first
// pointer is taken: growing the vector would move short strings and leave the pointers dangling.
struct ArgvBlock {
    std::vector<std::u16string> strings;
    std::vector<char16_t*> pointers;
};

// The member initialisers double as the reset values, because ResetState assigns a fresh State. A
// new member needs a sensible default here and no other reset code.
struct State {
    std::vector<std::string> log;
    std::map<std::string, std::vector<Failure>> failures;
    // Keyed by the bare operation name, without the detail.
    std::map<std::string, uint32_t> callCounts;
    uint64_t slept = 0;
    std::u16string commandLine = u"BIRQSysAction.exe";
    std::u16string moduleFileName = u"C:\\Program Files\\Tarv\\BIRQSysAction.exe";
    // Keys form a flat map of full paths: creating a\b does not create a. Value names are stored
    // in lower case, and a key with an empty inner map exists but has no values.
    std::map<std::u16string, std::map<std::u16string, RegValue>> registry;  // canonical key
    bool stdOutPresent = true;
    bool noStdHandles = false;
    std::string stdOut;
    std::map<std::u16string, Server> servers;
    int64_t rbItems = 0, rbBytes = 0;
    std::vector<MessageBoxRecord> boxes;
    std::map<std::u16string, ModuleEntry> modules;
    int32_t loaded = 0;
    std::map<std::u16string, Service> services;
    std::vector<LaunchRecord> launches;
    std::function<void(const std::u16string&)> onLaunch;
    // Filled by AddProcess alone. A program started by CreateProcessW is recorded in launches and
    // does not appear here unless the launch hook adds it.
    std::vector<ProcessEntry> processes;
    uint32_t nextPid = 5000;
    std::vector<std::pair<std::u16string, bool>> privileges;
    std::vector<Volume> volumes;
    std::vector<std::u16string> traces;
    bool traceRegistered = false;
    // Keyed by the argv pointer handed to the caller, which is what LocalFree gets back.
    std::map<void*, std::unique_ptr<ArgvBlock>> argvBlocks;
};

// Never destroyed: a module's detach at process exit still calls in after
// the exit handlers ran.
State& S() {
    static State* state = new State;
    return *state;
}


struct StdOutHandle : HandleObject {};
// Holds the lower-case pipe name and not a pointer to the Server, so each write finds the current
// entry. After a second ServePipe for that name, an old client writes into the new server.
struct PipeClient : HandleObject {
    std::u16string server;
};
struct ReadPipe : HandleObject {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    // Upper limit for one ReadFile, to force short reads. It must be above 0, or reads would
    // succeed with no bytes and never reach the end.
    uint32_t chunk;
};
struct WritePipe : HandleObject {
    uint32_t accept;
    std::vector<uint8_t> bytes;
};
// Made in two ways: CreateProcessW sets launch and pid, OpenProcess sets pid only and leaves
// launch at SIZE_MAX, so that a wait on it marks no launch record.
struct ProcessHandle : HandleObject {
    // An index and not a pointer, since launches may move its records when it grows.
    size_t launch = SIZE_MAX;  // index in launches, for started programs
    uint32_t pid = 0;
    // Started programs end at once; the wait is recorded on their launch.
    uint32_t Wait(uint32_t milliseconds) override;
};
struct ThreadHandle : HandleObject {};
struct TokenHandle : HandleObject {};

// GetStdHandle gives out the address of this object, and WriteFile recognises standard output by
// comparing with it.
StdOutHandle g_stdOut;

// What a RegKey* really points to. The path is already canonical, so the registry view is settled
// when the key is opened and later calls need only the handle.
struct SimKey {
    std::u16string path;
};
// Stands behind both kinds of ScHandle*, so CloseServiceHandle can delete either. service is the
// lower-case map key, and empty for the manager.
struct SimSc {
    bool manager;
    std::u16string service;
};

std::u16string Canonical(bool view32, std::u16string_view key) {
    std::u16string k = Lower(key);
    const std::u16string software = u"software\\";
    const std::u16string wow = u"software\\wow6432node\\";
    if (view32 && k.rfind(software, 0) == 0 && k.rfind(wow, 0) != 0) k = wow + k.substr(software.size());
    return k;
}

// Returns false so that a failing call can set the error and return in one statement. Functions
// that answer a number or a pointer write "return Fail(e), 0" or "return Fail(e), nullptr".
bool Fail(uint32_t error) {
    plat::SetLastError(error);
    return false;
}

// Cuts the text to fit and terminates it whenever size is not 0; the result excludes the
// terminator. "abcdef" into a buffer of 4 gives "abc" and 3. Callers that must report truncation
// have to compare the lengths themselves.
uint32_t CopyOut(std::u16string_view text, char16_t* buffer, uint32_t size) {
    if (size == 0) return 0;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
    std::copy(text.begin(), text.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}

// Compares the whole root without regard to ASCII case, so a trailing backslash must match the
// registered one. The result points into the volumes vector and is valid only until a volume is
// added or the state is reset.
const Volume* FindVolume(std::u16string_view root) {
    for (const Volume& v : S().volumes)
        if (Lower(v.root) == Lower(root)) return &v;
    return nullptr;
}

// CommandLineToArgvW's rules: the program name ends at the first blank (or
// its closing quote); later arguments honour quotes and backslashes.
std::vector<std::u16string> SplitCommandLine(std::u16string_view s) {
    std::vector<std::u16string> out;
    size_t i = 0;
    std::u16string first;
    // Backslashes have no special meaning in the program name, unlike in the later arguments.
    if (i < s.size() && s[i] == u'"') {
        ++i;
        while (i < s.size() && s[i] != u'"') first.push_back(s[i++]);
        // Text directly after the closing quote starts the next argument: "a"b gives a and b.
        if (i < s.size()) ++i;
    } else {
        while (i < s.size() && s[i] != u' ' && s[i] != u'\t') first.push_back(s[i++]);
    }
    // Pushed even when empty, so an empty command line still yields one string.
    out.push_back(first);
    for (;;) {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
        if (i >= s.size()) break;
        std::u16string arg;
        // Starts afresh for each argument. While it is set, blanks belong to the argument, so an
        // unclosed quote runs to the end of the line, and "" alone yields an empty argument.
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
            // Backslashes must be counted before they are copied, because their meaning depends on
            // whether a quote follows. Before a quote each pair yields one backslash, and an odd
            // one left over makes the quote literal: two backslashes and a quote give one
            // backslash and toggle quoting, while one backslash and a quote give just the quote
            // character.
            size_t slashes = 0;
            while (i < s.size() && s[i] == u'\\') ++slashes, ++i;
            if (i < s.size() && s[i] == u'"') {
                arg.append(slashes / 2, u'\\');
                if (slashes % 2) {
                    arg.push_back(u'"');
                } else if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
                    arg.push_back(u'"');
                    // A doubled quote inside quotes stands for one quote character and quoting
                    // goes on, so "a""b" becomes a"b. This step skips the first of the two, the
                    // shared increment below skips the second.
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, u'\\');
                if (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) arg.push_back(s[i++]);
            }
        }
        out.push_back(arg);
    }
    return out;
}

}  // namespace

// Encodes each UTF-16 unit on its own, in one, two or three bytes: 0xE9 becomes C3 A9. The casts
// keep the low byte only.
std::string Utf8(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

// Changes A to Z only, independent of locale. The state's maps use its result as key, so both the
// code that stores and the code that looks up must go through it.
std::u16string Lower(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

std::string GuidText(const plat::Guid& g) {
    // The text takes 38 characters and a terminator, so 40 is enough.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

// Failures set for "op detail" are tried before those for "op", and within one list the first
// entry that applies wins. The lock guards the log, the counters and the failure lists during this
// function only; what callers do with S() afterwards is not covered.
std::optional<int64_t> Call(const std::string& op, const std::string& detail) {
    // Module threads may call in while a test thread does.
    static std::mutex* lock = new std::mutex;  // never destroyed, as S()
    std::lock_guard<std::mutex> guard(*lock);
    State& s = S();
    s.log.push_back(detail.empty() ? op : op + " " + detail);
    // Counted before the search, so the first call has number 1, and counted even when the call is
    // then made to fail.
    uint32_t count = ++s.callCounts[op];
    // Without a detail the first key is left empty and skipped, so that op is not searched twice.
    for (const std::string& key : {detail.empty() ? std::string() : op + " " + detail, op}) {
        if (key.empty()) continue;
        auto it = s.failures.find(key);
        if (it == s.failures.end()) continue;
        for (auto f = it->second.begin(); f != it->second.end(); ++f) {
            if (f->nth != 0) {
                // The entry can stay in the list: the counter has moved past nth by the next call,
                // so it does not match again.
                if (f->nth == count) return f->code;
                continue;
            }
            // Copied first, because the erase below invalidates f. With remaining 2, two calls
            // fail, the second one removes the entry, and the third call goes on to the next key
            // or succeeds.
            int64_t code = f->code;
            if (f->remaining != 0 && --f->remaining == 0) it->second.erase(f);
            return code;
        }
    }
    return std::nullopt;
}

std::u16string VolumeNameOf(std::u16string_view root) {
    const Volume* v = FindVolume(root);
    return v ? v->volumeName : std::u16string();
}

void ResetState() {
    ClosePayloadHandles();
    // Assigns into the same object, so S() keeps its address, but pointers to its contents, such
    // as argv blocks, module entries and the command line, become invalid.
    S() = State();
    // The clock is not part of State and has to be put back separately.
    SetClock(1000000);
}

}  // namespace detail

using namespace detail;

// A live reference: later calls append to it and a reset empties it. Copy it to compare the log
// before and after an action.
const std::vector<std::string>& CallLog() { return S().log; }
// Matches by prefix, so "OpenProcess" also counts OpenProcessToken. Since OpenProcess is logged
// with a detail, "OpenProcess " with the trailing blank counts it alone.
size_t CountCalls(const std::string& prefix) {
    return std::count_if(S().log.begin(), S().log.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}
// operation is a bare name or the exact text of the log line, for example "ControlService spooler
// 1"; service names in it are lower case once a handle carries them. times 0 fails every matching
// call until a reset. The simulated function decides whether code is an error number or an
// HRESULT.
void FailCall(const std::string& operation, int64_t code, uint32_t times) {
    S().failures[operation].push_back({code, times, 0});
}
// n counts from now and starts at 1: if an operation has already been called three times, n = 1 is
// stored as 4 and hits the next call.
void FailNthCall(const std::string& operation, uint32_t n, int64_t code) {
    S().failures[operation].push_back({code, 0, n + S().callCounts[operation]});
}
void SetTick(uint32_t tick) { SetClock(tick); }
uint64_t SleptMilliseconds() { return S().slept; }
void SetCommandLine(const std::u16string& commandLine) { S().commandLine = commandLine; }
void SetModuleFileName(const std::u16string& path) { S().moduleFileName = path; }

void SetRegValue(bool view32, const std::u16string& key, const std::u16string& name, uint32_t type,
                 std::vector<uint8_t> data) {
    S().registry[Canonical(view32, key)][Lower(name)] = RegValue{type, std::move(data)};
}
// Stores the text as little-endian UTF-16 bytes: "Hi" takes 4 bytes, or 6 with the terminator.
// Leaving the terminator out lets a test check that a reader copes with unterminated data.
void SetRegString(bool view32, const std::u16string& key, const std::u16string& name, const std::u16string& text,
                  bool withTerminator) {
    std::vector<uint8_t> data;
    for (char16_t c : text) data.insert(data.end(), {uint8_t(c), uint8_t(c >> 8)});
    if (withTerminator) data.insert(data.end(), {0, 0});
    SetRegValue(view32, key, name, plat::kRegSz, std::move(data));
}
std::optional<RegValue> GetRegValue(bool view32, const std::u16string& key, const std::u16string& name) {
    // Uses find and not operator[], which would create the key just by asking for it.
    auto k = S().registry.find(Canonical(view32, key));
    if (k == S().registry.end()) return std::nullopt;
    auto v = k->second.find(Lower(name));
    if (v == k->second.end()) return std::nullopt;
    return v->second;
}
bool RegKeyExists(bool view32, const std::u16string& key) { return S().registry.count(Canonical(view32, key)) != 0; }

void SetStdOut(bool present) { S().stdOutPresent = present; }
// Makes GetStdHandle answer null, where SetStdOut(false) makes it answer kInvalidHandle. It takes
// precedence over SetStdOut and stays until a reset.
void SetNoStdHandles() { S().noStdHandles = true; }
std::string StdOutBytes() { return S().stdOut; }
// Replaces any server of that name, dropping its received bytes and open flags.
void ServePipe(const std::u16string& name, uint32_t acceptBytes) {
    S().servers[Lower(name)] = Server{acceptBytes, {}, std::nullopt};
}
std::vector<uint8_t> PipeBytes(const std::u16string& name) {
    auto it = S().servers.find(Lower(name));
    return it == S().servers.end() ? std::vector<uint8_t>{} : it->second.bytes;
}
// Empty both for a pipe that was not served and for one that nobody has opened yet.
std::optional<uint32_t> PipeOpenFlags(const std::u16string& name) {
    auto it = S().servers.find(Lower(name));
    return it == S().servers.end() ? std::nullopt : it->second.openFlags;
}
plat::Handle ReadablePipe(std::vector<uint8_t> bytes, uint32_t chunk) {
    auto p = std::make_unique<ReadPipe>();
    p->bytes = std::move(bytes);
    p->chunk = chunk;
    return NewHandle(std::move(p));
}
plat::Handle WritablePipe(uint32_t acceptBytes) {
    auto p = std::make_unique<WritePipe>();
    p->accept = acceptBytes;
    return NewHandle(std::move(p));
}
std::vector<uint8_t> WrittenBytes(plat::Handle writable) {
    auto* p = As<WritePipe>(writable);
    return p ? p->bytes : std::vector<uint8_t>{};
}

void SetRecycleBin(int64_t items, int64_t bytes) {
    S().rbItems = items;
    S().rbBytes = bytes;
}
int64_t RecycleBinItems() { return S().rbItems; }
const std::vector<MessageBoxRecord>& MessageBoxes() { return S().boxes; }

void RegisterModule(const std::u16string& path, Exports exports) {
    S().modules[Lower(path)] = ModuleEntry{std::move(exports), {}};
}
void RegisterModuleFile(const std::u16string& path, const std::string& sharedObject) {
    S().modules[Lower(path)] = ModuleEntry{{}, sharedObject};
}
int32_t LoadedModules() { return S().loaded; }
std::u16string SystemDirectory() { return u"C:\\Windows\\system32"; }

void AddService(const std::u16string& name, ServiceScript script) {
    S().services[Lower(name)] = Service{script, 0};
}
// Only looks at the state. Unlike QueryServiceStatus it does not advance a pending stop, so a test
// can check without disturbing the count. 0 means there is no such service.
uint32_t ServiceState(const std::u16string& name) {
    auto it = S().services.find(Lower(name));
    return it == S().services.end() ? 0 : it->second.script.state;
}

const std::vector<LaunchRecord>& Launches() { return S().launches; }
void OnLaunch(std::function<void(const std::u16string&)> hook) { S().onLaunch = std::move(hook); }
void AddProcess(ProcessEntry entry) { S().processes.push_back(std::move(entry)); }
const std::vector<std::pair<std::u16string, bool>>& PrivilegeChanges() { return S().privileges; }

void AddVolume(Volume v) { S().volumes.push_back(std::move(v)); }

const std::vector<std::u16string>& TraceMessages() { return S().traces; }
bool TraceRegistered() { return S().traceRegistered; }

void Reset() {
    ResetCom();
    ResetState();
}

}  // namespace sim

namespace plat {
using namespace sim::detail;
using sim::detail::S;

void Sleep(uint32_t milliseconds) {
    // The result is dropped: Sleep has no way to report a failure, so injecting one has no effect.
    Call("Sleep", std::to_string(milliseconds));
    sim::AdvanceClock(milliseconds);
    S().slept += milliseconds;
}

// --- files and pipes ---------------------------------------------------------
Handle CreateFileW(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                   uint32_t flagsAndAttributes) {
    if (auto f = Call("CreateFileW", Utf8(name))) {
        SetLastError(static_cast<uint32_t>(*f));
        return kInvalidHandle;
    }
    // Only pipes set up by ServePipe can be opened, and only with kOpenExisting; other names and
    // creation modes answer "file not found".
    auto it = S().servers.find(Lower(name));
    if (it == S().servers.end() || creation != kOpenExisting) {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    // The simulated server only receives, so a client has to ask for write access.
    if (!(access & kGenericWrite)) {
        SetLastError(kErrorAccessDenied);
        return kInvalidHandle;
    }
    it->second.openFlags = flagsAndAttributes;
    auto client = std::make_unique<PipeClient>();
    client->server = it->first;
    return NewHandle(std::move(client));
}

namespace {
// Takes as much as the reader still accepts and reports the rest as a failed write. With accept
// 10, a first write of 6 leaves 4; a second write of 6 stores 4 bytes, sets written to 4 and
// returns false. From then on a write of one byte or more fails with 0 written.
bool Accept(uint32_t& accept, std::vector<uint8_t>& into, const void* data, uint32_t size, uint32_t* written) {
    uint32_t n = std::min(size, accept);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    into.insert(into.end(), p, p + n);
    // The "no limit" value must not be reduced, or it would turn into an ordinary count.
    if (accept != 0xFFFFFFFFu) accept -= n;
    if (written) *written = n;
    if (n < size) {
        SetLastError(kErrorNoData);  // the reader closed its end
        return false;
    }
    return true;
}
}  // namespace

bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written) {
    // Cleared first, so that each failing path below except a partial write reports 0 bytes.
    if (written) *written = 0;
    if (auto f = Call("WriteFile", std::to_string(size))) return Fail(static_cast<uint32_t>(*f));
    if (file == &g_stdOut) {
        S().stdOut.append(static_cast<const char*>(data), size);
        if (written) *written = size;
        return true;
    }
    HandleObject* h = Lookup(file);
    if (auto* c = dynamic_cast<PipeClient*>(h)) {
        Server& server = S().servers[c->server];
        return Accept(server.accept, server.bytes, data, size, written);
    }
    if (auto* w = dynamic_cast<WritePipe*>(h)) return Accept(w->accept, w->bytes, data, size, written);
    return Fail(kErrorInvalidHandle);
}

// Does not go through Call, so reads are neither logged nor open to injected failures. Ten bytes
// with a chunk of 4 and a large buffer arrive as 4, 4 and 2; the next read fails with
// kErrorBrokenPipe, the way Windows reports a closed writer.
bool ReadFile(Handle file, void* data, uint32_t size, uint32_t* read) {
    if (read) *read = 0;
    auto* p = As<ReadPipe>(file);
    if (p == nullptr) return Fail(kErrorInvalidHandle);
    size_t left = p->bytes.size() - p->at;
    if (left == 0) return Fail(kErrorBrokenPipe);
    uint32_t n = static_cast<uint32_t>(std::min<size_t>({left, size, p->chunk}));
    std::memcpy(data, p->bytes.data() + p->at, n);
    p->at += n;
    if (read) *read = n;
    return true;
}

Handle GetStdHandle(uint32_t which) {
    if (S().noStdHandles) return nullptr;
    if (which != kStdOutputHandle || !S().stdOutPresent) return kInvalidHandle;
    return &g_stdOut;
}

// --- registry ------------------------------------------------------------
uint32_t RegOpenKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out) {
    *out = nullptr;
    if (auto f = Call("RegOpenKeyExW", Utf8(subKey))) return static_cast<uint32_t>(*f);
    if (root != kHkeyLocalMachine) return kErrorInvalidHandle;
    // Of the access bits only the 32-bit view flag matters; the other rights are not enforced
    // later. Registry functions return their error code directly and leave the last error alone.
    std::u16string k = Canonical((access & kKeyWow64_32Key) != 0, subKey);
    if (!S().registry.count(k)) return kErrorFileNotFound;
    *out = reinterpret_cast<RegKey*>(new SimKey{k});
    return 0;
}
uint32_t RegCreateKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out,
                         uint32_t* disposition) {
    *out = nullptr;
    if (auto f = Call("RegCreateKeyExW", Utf8(subKey))) return static_cast<uint32_t>(*f);
    if (root != kHkeyLocalMachine) return kErrorInvalidHandle;
    std::u16string k = Canonical((access & kKeyWow64_32Key) != 0, subKey);
    // Must be read before the next line, which inserts the key. 2 then tells the caller that the
    // key was there already, 1 that it is new.
    bool existed = S().registry.count(k) != 0;
    S().registry[k];
    if (disposition) *disposition = existed ? 2 : 1;
    *out = reinterpret_cast<RegKey*>(new SimKey{k});
    return 0;
}
// Supports the usual two steps: a null data pointer asks for the size, a second call fetches the
// bytes. A 6-byte value with a 4-byte buffer copies nothing, sets size to 6 and returns
// kErrorMoreData. size must not be null; a null name means the default value, stored under the
// empty name.
uint32_t RegQueryValueExW(RegKey* key, const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
    if (auto f = Call("RegQueryValueExW", Utf8(name ? name : u""))) return static_cast<uint32_t>(*f);
    auto* k = reinterpret_cast<SimKey*>(key);
    auto& values = S().registry[k->path];
    auto v = values.find(Lower(name ? name : u""));
    if (v == values.end()) return kErrorFileNotFound;
    uint32_t needed = static_cast<uint32_t>(v->second.data.size());
    if (type) *type = v->second.type;
    if (data == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return kErrorMoreData;
    }
    std::memcpy(data, v->second.data.data(), needed);
    *size = needed;
    return 0;
}
// size is in bytes and the data is stored as given; no terminator is added to strings.
uint32_t RegSetValueExW(RegKey* key, const char16_t* name, uint32_t type, const void* data, uint32_t size) {
    if (auto f = Call("RegSetValueExW", Utf8(name ? name : u""))) return static_cast<uint32_t>(*f);
    auto* k = reinterpret_cast<SimKey*>(key);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    S().registry[k->path][Lower(name ? name : u"")] = sim::RegValue{type, std::vector<uint8_t>(p, p + size)};
    return 0;
}
uint32_t RegCloseKey(RegKey* key) {
    // The predefined root is not a SimKey from the heap and must not reach the delete below.
    if (key == nullptr || key == kHkeyLocalMachine) return kErrorInvalidHandle;
    delete reinterpret_cast<SimKey*>(key);
    return 0;
}

// --- shell and message box ----------------------------------------------------
HResult SHQueryRecycleBinW(const char16_t* root, ShQueryRbInfo* info) {
    if (auto f = Call("SHQueryRecycleBinW")) return static_cast<HResult>(*f);
    // As in Windows, the caller has to fill in cbSize before the call; otherwise it gets
    // E_INVALIDARG.
    if (info->cbSize != sizeof(ShQueryRbInfo)) return static_cast<HResult>(0x80070057u);
    info->i64NumItems = S().rbItems;
    info->i64Size = S().rbBytes;
    return 0;
}
HResult SHEmptyRecycleBinW(const char16_t* root, uint32_t flags) {
    if (auto f = Call("SHEmptyRecycleBinW", std::to_string(flags))) return static_cast<HResult>(*f);
    S().rbItems = S().rbBytes = 0;
    return 0;
}
int32_t MessageBoxW(const char16_t* text, const char16_t* caption, uint32_t type) {
    Call("MessageBoxW", Utf8(text));
    S().boxes.push_back({text, caption, type});
    // IDOK, as if the user had confirmed at once.
    return 1;
}

// --- modules -------------------------------------------------------------
Module* LoadLibraryExW(const char16_t* path, uint32_t flags) {
    // The flags are part of the detail, so a failure for one path has to be injected as
    // "LoadLibraryExW path flags".
    if (auto f = Call("LoadLibraryExW", Utf8(path) + " " + std::to_string(flags))) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    auto it = S().modules.find(Lower(path));
    if (it == S().modules.end()) {
        // Not registered by the test: a real shared object on disk, loaded
        // as the named file.
        void* dl = path && *path ? dlopen(Utf8(path).c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (dl == nullptr) {
            SetLastError(kErrorModNotFound);
            return nullptr;
        }
        ++S().loaded;
        return reinterpret_cast<Module*>(new SimModule{nullptr, dl});
    }
    void* dl = nullptr;
    if (!it->second.sharedObject.empty()) {
        dl = dlopen(it->second.sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl == nullptr) {
            SetLastError(kErrorModNotFound);
            return nullptr;
        }
    }
    // Counted only once loading has succeeded, so LoadedModules is the number of handles not yet
    // freed.
    ++S().loaded;
    return reinterpret_cast<Module*>(new SimModule{&it->second, dl});
}
void* GetProcAddress(Module* module, const char* name) {
    // By Windows convention a name pointer below 0x10000 is an ordinal and not an address. This
    // has to be settled before name is read as a string; a null name counts as ordinal 0.
    const bool byOrdinal = reinterpret_cast<uintptr_t>(name) < 0x10000;
    Call("GetProcAddress", byOrdinal ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : name);
    auto* m = reinterpret_cast<SimModule*>(module);
    if (m == nullptr) return Fail(kErrorInvalidHandle), nullptr;
    if (byOrdinal) {
        // A shared object has no ordinals.
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    // Must come before the use of entry, which is null for a library opened from disk.
    if (m->dl) {
        void* proc = dlsym(m->dl, name);
        if (proc == nullptr) SetLastError(kErrorProcNotFound);
        return proc;
    }
    auto e = m->entry->exports.find(name);
    if (e == m->entry->exports.end()) {
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    return e->second;
}
bool FreeLibrary(Module* module) {
    Call("FreeLibrary");
    auto* m = reinterpret_cast<SimModule*>(module);
    if (m == nullptr) return Fail(kErrorInvalidHandle);
    // Each LoadLibraryExW made its own dlopen, and dlopen counts references, so closing one handle
    // leaves the object mapped for the others.
    if (m->dl) dlclose(m->dl);
    delete m;
    --S().loaded;
    return true;
}
bool DisableThreadLibraryCalls(Module* module) { return module != nullptr; }
uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) {
    std::u16string dir = sim::SystemDirectory();
    // The two answers differ: a buffer that is too small gets the size needed with the terminator,
    // success gives the length without it. The directory has 19 characters, so size 19 answers 20
    // and size 20 answers 19.
    if (size <= dir.size()) return static_cast<uint32_t>(dir.size() + 1);
    return CopyOut(dir, buffer, size);
}
uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) {
    const std::u16string& path = S().moduleFileName;
    // Unlike GetSystemDirectoryW this does not tell the size needed. The path is cut, and an
    // answer equal to size is the sign of it, so a caller has to retry with a larger buffer.
    if (path.size() >= size) {
        CopyOut(path, buffer, size);
        SetLastError(kErrorInsufficientBuffer);
        return size;
    }
    return CopyOut(path, buffer, size);
}

// --- processes -----------------------------------------------------------
bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags, const StartupInfo& startup,
                    ProcessInformation* info) {
    std::u16string line = commandLine;
    // A failure injected here leaves no launch record, no handles and no call to the hook.
    if (auto f = Call("CreateProcessW", Utf8(line))) return Fail(static_cast<uint32_t>(*f));
    S().launches.push_back({line, creationFlags, startup.flags, startup.showWindow, false});
    auto process = std::make_unique<ProcessHandle>();
    process->launch = S().launches.size() - 1;
    process->pid = S().nextPid++;
    info->processId = process->pid;
    info->threadId = process->pid + 1;
    info->process = NewHandle(std::move(process));
    info->thread = NewHandle(std::make_unique<ThreadHandle>());
    // Runs last, when the record and both handles exist, so the hook can call AddProcess to make
    // the program visible. It must not replace itself through OnLaunch or reset the state, as that
    // would destroy the function while it runs.
    if (S().onLaunch) S().onLaunch(line);
    return true;
}
}  // namespace plat

namespace sim::detail {
// Answers "signalled" whatever the timeout, which is only logged, and marks the launch so that a
// test can see that the caller waited.
uint32_t ProcessHandle::Wait(uint32_t milliseconds) {
    Call("WaitForSingleObject", std::to_string(milliseconds));
    if (launch != SIZE_MAX) S().launches[launch].waited = true;
    return plat::kWaitObject0;
}
}  // namespace sim::detail

namespace plat {
bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) {
    if (auto f = Call("EnumProcesses")) return Fail(static_cast<uint32_t>(*f));
    uint32_t n = 0;
    ids[n++] = 0;  // the idle process
    for (const sim::ProcessEntry& p : S().processes) {
        // exitTick is the first tick at which the process is gone: with 1000500 it is listed at
        // 1000499 and missing at 1000500.
        if (plat::GetTickCount() >= p.exitTick) continue;
        // A full buffer still counts as success, as in Windows. With room for 8 bytes the caller
        // gets process 0 and one more, and can only suspect a cut because bytesReturned equals the
        // buffer size.
        if ((n + 1) * sizeof(uint32_t) > bytes) break;
        ids[n++] = p.pid;
    }
    *bytesReturned = n * sizeof(uint32_t);
    return true;
}
Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) {
    Call("OpenProcess", std::to_string(pid) + " " + std::to_string(access));
    for (const sim::ProcessEntry& p : S().processes) {
        if (p.pid != pid || plat::GetTickCount() >= p.exitTick) continue;
        // If the limited query right is among those requested, openLimited alone decides, even
        // when other rights are requested with it. This lets a test model a process that refuses
        // full access but grants the limited one.
        bool allowed = (access & kProcessQueryLimitedInformation) ? p.openLimited : p.openFull;
        if (!allowed) break;
        auto h = std::make_unique<ProcessHandle>();
        h->pid = pid;
        return NewHandle(std::move(h));
    }
    SetLastError(pid == 0 ? kErrorInvalidParameter : kErrorAccessDenied);
    return nullptr;
}
uint32_t GetModuleBaseNameW(Handle process, char16_t* buffer, uint32_t size) {
    auto* h = As<ProcessHandle>(process);
    if (h == nullptr) return Fail(kErrorInvalidHandle), 0;
    // Does not look at exitTick, so a handle opened earlier still yields the name after the
    // process has ended.
    for (const sim::ProcessEntry& p : S().processes)
        if (p.pid == h->pid) return CopyOut(p.baseName, buffer, size);
    return Fail(kErrorInvalidParameter), 0;
}
const char16_t* GetCommandLineW() {
    // Points into the state and is valid until SetCommandLine or a reset.
    return S().commandLine.c_str();
}
char16_t** CommandLineToArgvW(const char16_t* commandLine, int* argc) {
    if (auto f = Call("CommandLineToArgvW")) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    auto block = std::make_unique<ArgvBlock>();
    block->strings = SplitCommandLine(commandLine);
    // Done only now that strings has its final size. The closing null pointer follows the argv
    // convention and is not counted in argc.
    for (auto& s : block->strings) block->pointers.push_back(s.data());
    block->pointers.push_back(nullptr);
    *argc = static_cast<int>(block->strings.size());
    // Taken before the block is moved into the map, which leaves block null. The move does not
    // relocate the pointer array, so argv stays valid until LocalFree.
    char16_t** argv = block->pointers.data();
    S().argvBlocks[argv] = std::move(block);
    return argv;
}
void LocalFree(void* p) {
    Call("LocalFree");
    // Erasing by key ignores a pointer that did not come from CommandLineToArgvW.
    S().argvBlocks.erase(p);
}
bool OpenProcessToken(uint32_t access, Handle* token) {
    if (auto f = Call("OpenProcessToken", std::to_string(access))) return Fail(static_cast<uint32_t>(*f));
    *token = NewHandle(std::make_unique<TokenHandle>());
    return true;
}
bool LookupPrivilegeValueW(const char16_t* name, Luid* luid) {
    if (auto f = Call("LookupPrivilegeValueW", Utf8(name))) return Fail(static_cast<uint32_t>(*f));
    if (std::u16string(name) != u"SeDebugPrivilege") return Fail(1313);  // ERROR_NO_SUCH_PRIVILEGE
    *luid = Luid{20, 0};
    return true;
}
bool AdjustTokenPrivileges(Handle token, const Luid& luid, uint32_t attributes) {
    if (auto f = Call("AdjustTokenPrivileges", std::to_string(attributes))) return Fail(static_cast<uint32_t>(*f));
    if (As<TokenHandle>(token) == nullptr) return Fail(kErrorInvalidHandle);
    S().privileges.emplace_back(luid.lowPart == 20 ? u"SeDebugPrivilege" : u"?", attributes == kSePrivilegeEnabled);
    // AdjustTokenPrivileges can return true without assigning the privilege, and careful callers
    // check the last error as well; a leftover error would look like that case.
    SetLastError(0);
    return true;
}

// --- services ------------------------------------------------------------
ScHandle* OpenSCManagerW(uint32_t access) {
    if (auto f = Call("OpenSCManagerW", std::to_string(access))) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    return reinterpret_cast<ScHandle*>(new SimSc{true, {}});
}
ScHandle* OpenServiceW(ScHandle* manager, const char16_t* name, uint32_t access) {
    if (auto f = Call("OpenServiceW", Utf8(name))) {
        SetLastError(static_cast<uint32_t>(*f));
        return nullptr;
    }
    if (!S().services.count(Lower(name))) {
        SetLastError(kErrorServiceDoesNotExist);
        return nullptr;
    }
    return reinterpret_cast<ScHandle*>(new SimSc{false, Lower(name)});
}
bool StartServiceW(ScHandle* service) {
    auto* h = reinterpret_cast<SimSc*>(service);
    if (auto f = Call("StartServiceW", Utf8(h->service))) return Fail(static_cast<uint32_t>(*f));
    sim::ServiceScript& s = S().services[h->service].script;
    // Anything but a stopped service is refused, including one whose stop is still pending. A
    // successful start goes straight to running.
    if (s.state != kServiceStopped) return Fail(kErrorServiceAlreadyRunning);
    s.state = kServiceRunning;
    return true;
}
namespace {
void Fill(ServiceStatus* status, uint32_t state) {
    *status = ServiceStatus{0x10, state, 1, 0, 0, 0, 0};
}
}  // namespace
// Each control code is handled as a stop; the code itself only shows up in the log. With
// stopPendingQueries 2 this call and the next two queries report a pending stop, and the third
// query reports stopped.
bool ControlService(ScHandle* service, uint32_t control, ServiceStatus* status) {
    auto* h = reinterpret_cast<SimSc*>(service);
    if (auto f = Call("ControlService", Utf8(h->service) + " " + std::to_string(control)))
        return Fail(static_cast<uint32_t>(*f));
    Service& s = S().services[h->service];
    if (s.script.state == kServiceStopped) return Fail(kErrorServiceNotActive);
    if (s.script.stopPendingQueries == 0) {
        s.script.state = kServiceStopped;
    } else {
        s.script.state = kServiceStopPending;
        // A further stop request while one is pending starts the countdown again.
        s.pendingLeft = s.script.stopPendingQueries;
    }
    Fill(status, s.script.state);
    return true;
}
bool QueryServiceStatus(ScHandle* service, ServiceStatus* status) {
    auto* h = reinterpret_cast<SimSc*>(service);
    if (auto f = Call("QueryServiceStatus", Utf8(h->service))) return Fail(static_cast<uint32_t>(*f));
    Service& s = S().services[h->service];
    // A count of 0xFFFFFFFF is left untouched, so such a service stays in the pending state until
    // it is restarted by other means or reset, which lets a test reach the caller's timeout.
    if (s.script.state == kServiceStopPending && s.pendingLeft != 0xFFFFFFFFu) {
        if (s.pendingLeft == 0) s.script.state = kServiceStopped;
        else --s.pendingLeft;
    }
    Fill(status, s.script.state);
    return true;
}
bool CloseServiceHandle(ScHandle* h) {
    auto f = Call("CloseServiceHandle");
    // Deleted even when a failure is injected, so the handle must not be used again whatever the
    // answer.
    delete reinterpret_cast<SimSc*>(h);
    return f ? Fail(static_cast<uint32_t>(*f)) : true;
}

// --- volumes -------------------------------------------------------------
uint32_t GetLogicalDriveStringsW(uint32_t size, char16_t* buffer) {
    if (auto f = Call("GetLogicalDriveStringsW", std::to_string(size))) return Fail(static_cast<uint32_t>(*f)), 0;
    std::u16string all;
    for (const sim::Volume& v : S().volumes) all += v.root + u'\0';
    uint32_t needed = static_cast<uint32_t>(all.size() + 1);
    if (size < needed) return needed;
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = 0;
    return needed - 1;
}
uint32_t GetDriveTypeW(const char16_t* root) {
    const sim::Volume* v = FindVolume(root);
    return v ? v->driveType : 1;
}
bool GetVolumeInformationW(const char16_t* root, char16_t* fsName, uint32_t fsNameSize) {
    if (auto f = Call("GetVolumeInformationW", Utf8(root))) return Fail(static_cast<uint32_t>(*f));
    const sim::Volume* v = FindVolume(root);
    if (v == nullptr) return Fail(kErrorFileNotFound);
    CopyOut(v->fileSystem, fsName, fsNameSize);
    return true;
}
uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* target, uint32_t size) {
    if (auto f = Call("QueryDosDeviceW", Utf8(deviceName))) return Fail(static_cast<uint32_t>(*f)), 0;
    std::u16string wanted = u"\\\\?\\" + std::u16string(deviceName) + u"\\";
    for (const sim::Volume& v : S().volumes) {
        if (Lower(v.volumeName) != Lower(wanted)) continue;
        // The result is a list of strings, so it needs two nulls: CopyOut writes the first, the
        // line after it the second, and both are counted. A device name of 23 characters answers
        // 25.
        if (v.ntDevice.size() + 2 > size) return Fail(kErrorInsufficientBuffer), 0;
        CopyOut(v.ntDevice, target, size);
        target[v.ntDevice.size() + 1] = 0;
        return static_cast<uint32_t>(v.ntDevice.size() + 2);
    }
    return Fail(kErrorFileNotFound), 0;
}
// Free space is not scripted separately: both free figures are half the total, rounded down.
bool GetDiskFreeSpaceExW(const char16_t* root, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    if (auto f = Call("GetDiskFreeSpaceExW", Utf8(root))) return Fail(static_cast<uint32_t>(*f));
    const sim::Volume* v = FindVolume(root);
    if (v == nullptr) return Fail(kErrorFileNotFound);
    *total = v->totalBytes;
    *freeToCaller = *totalFree = v->totalBytes / 2;
    return true;
}

// --- trace ---------------------------------------------------------------
bool TraceRegister(const Guid& controlGuid) {
    Call("TraceRegister", GuidText(controlGuid));
    S().traceRegistered = true;
    return true;
}
void TraceUnregister() {
    Call("TraceUnregister");
    S().traceRegistered = false;
}
// Keeps the text alone, whether or not TraceRegister was called, and adds nothing to the call log.
void TraceText(uint8_t level, const Guid& messageGuid, uint16_t number, const char16_t* text) {
    S().traces.push_back(text);
}

}  // namespace plat
