// Simulated counters of this process, and process snapshots over the
// process table.
#include <cstring>
#include <memory>

#include "core.h"
#include "tarv/platform/process.h"
#include "tarv/platform/processinfo.h"
#include "tarv/sim/processinfo.h"

namespace sim {
namespace detail {
namespace {

// Answers questions about this process from one OwnProcess record, and about opened processes from
// the table in process.cpp. ResetOwn gives the record its defaults at startup and at each reset,
// and SetOwnProcess replaces it. A snapshot copies the process list when it is taken;
// Process32FirstW and Process32NextW then walk that copy by a position kept in the handle's
// object, so processes that start or end meanwhile do not disturb the walk.
OwnProcess& Own() {
    static auto* own = new OwnProcess;  // never destroyed, as the call log
    return *own;
}
void ResetOwn() {
    Own() = OwnProcess();
    // Comes after the assignment, which would otherwise wipe the creation time.
    plat::GetSystemTimeAsFileTime(&Own().creation);
}
const bool g_reset = OnReset(ResetOwn);
// Runs ResetOwn once during static initialisation, so the record has a creation time before any
// reset.
const bool g_init = (ResetOwn(), true);

// The pseudo handle shares its value with kInvalidHandle, so that value too means this process.
bool IsSelf(plat::Handle h) { return h == plat::GetCurrentProcess(); }

struct Snapshot : HandleObject {
    std::vector<plat::ProcessEntry32> entries;
    size_t next = 0;
};

// With first set the walk starts over, so a snapshot can be read more than once. At the end the
// position stays and *entry is left as it was.
bool Next(plat::Handle snapshot, plat::ProcessEntry32* entry, bool first) {
    auto* s = As<Snapshot>(snapshot);
    if (s == nullptr) return Fail(plat::kErrorInvalidHandle);
    if (first) s->next = 0;
    if (s->next >= s->entries.size()) return Fail(plat::kErrorNoMoreFiles);
    *entry = s->entries[s->next++];
    return true;
}

}  // namespace
}  // namespace detail

using namespace detail;

void SetOwnProcess(const OwnProcess& process) {
    Own() = process;
    // A creation time of zero stands for "now".
    if (Own().creation.dwHighDateTime == 0 && Own().creation.dwLowDateTime == 0)
        plat::GetSystemTimeAsFileTime(&Own().creation);
}
OwnProcess GetOwnProcess() { return Own(); }

}  // namespace sim

namespace plat {
using namespace sim::detail;

uint32_t GetCurrentProcessId() { return Own().pid; }
Handle GetCurrentProcess() { return kInvalidHandle; }  // the pseudo handle's value, as on Windows

bool GetProcessMemoryInfo(Handle process, ProcessMemoryCountersEx* counters, uint32_t size) {
    if (auto f = Call("GetProcessMemoryInfo", "", "size=" + std::to_string(size)))
        return Fail(static_cast<uint32_t>(*f));
    // Stays empty for this process; for another it also fails when that process has exited.
    std::optional<OpenedProcess> other = IsSelf(process) ? std::nullopt : OpenedProcessOf(process);
    if (!IsSelf(process) && !other) return Fail(kErrorInvalidHandle);
    // Another process's counters need query and memory-read rights.
    if (other && (!(other->access & kProcessVmRead) ||
                  !(other->access & (kProcessQueryInformation | kProcessQueryLimitedInformation))))
        return Fail(kErrorAccessDenied);
    // The short form (PROCESS_MEMORY_COUNTERS) ends before PrivateUsage.
    constexpr uint32_t kShort = offsetof(ProcessMemoryCountersEx, PrivateUsage);
    if (size < kShort) return Fail(kErrorInsufficientBuffer);
    ProcessMemoryCountersEx c = Own().memory;
    if (other) {
        // Clears this process's counters first, so another process shows its private usage in two
        // fields and zero in the rest.
        c = ProcessMemoryCountersEx{};
        c.PagefileUsage = static_cast<uintptr_t>(other->privateUsage);
        c.PrivateUsage = static_cast<uintptr_t>(other->privateUsage);
    }
    // A size between the short and the full form gets the short one, and cb tells the caller which
    // was filled.
    c.cb = size >= sizeof c ? sizeof c : kShort;
    std::memcpy(counters, &c, size >= sizeof c ? sizeof c : kShort);
    return true;
}
bool GetProcessHandleCount(Handle process, uint32_t* count) {
    if (auto f = Call("GetProcessHandleCount")) return Fail(static_cast<uint32_t>(*f));
    if (!IsSelf(process)) return Fail(kErrorInvalidHandle);
    *count = Own().handles;
    return true;
}
bool GetProcessTimes(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel, FileTime* user) {
    if (auto f = Call("GetProcessTimes")) return Fail(static_cast<uint32_t>(*f));
    // Times are kept for this process alone; exit, kernel and user times read as zero.
    if (!IsSelf(process)) return Fail(kErrorInvalidHandle);
    *creation = Own().creation;
    *exit = FileTime{0, 0};
    *kernel = FileTime{0, 0};
    *user = FileTime{0, 0};
    return true;
}
bool QueryFullProcessImageNameW(Handle process, char16_t* buffer, uint32_t* size) {
    if (auto f = Call("QueryFullProcessImageNameW")) return Fail(static_cast<uint32_t>(*f));
    std::optional<OpenedProcess> p = OpenedProcessOf(process);
    if (!p) return Fail(kErrorInvalidHandle);
    if (!(p->access & (kProcessQueryInformation | kProcessQueryLimitedInformation))) return Fail(kErrorAccessDenied);
    // The terminator needs room too: a path of 20 characters is refused at size 20 and fits at 21.
    if (p->imagePath.size() >= *size) return Fail(kErrorInsufficientBuffer);
    *size = CopyOut(p->imagePath, buffer, *size);
    return true;
}
Handle CreateToolhelp32Snapshot(uint32_t flags, uint32_t pid) {
    // Failure gives kInvalidHandle and not null, so callers must compare with that.
    if (auto f = Call("CreateToolhelp32Snapshot", Hex(flags))) return Fail(static_cast<uint32_t>(*f)), kInvalidHandle;
    if (!(flags & kTh32csSnapProcess)) return Fail(kErrorInvalidParameter), kInvalidHandle;
    auto s = std::make_unique<Snapshot>();
    auto add = [&](uint32_t id, uint32_t threads, const std::u16string& name) {
        ProcessEntry32 e{};
        e.th32ProcessID = id;
        e.cntThreads = threads;
        CopyOut(name, e.szExeFile, 260);
        s->entries.push_back(e);
    };
    // The order is fixed: the idle process, the live scripted ones, then this process, which is
    // not in their table and is added by hand.
    add(0, 1, u"[System Process]");
    for (const LiveProcess& p : LiveProcesses()) add(p.pid, p.threads, p.baseName);
    add(Own().pid, Own().threads, u"host.exe");
    return NewHandle(std::move(s));
}
bool Process32FirstW(Handle snapshot, ProcessEntry32* entry) {
    Call("Process32FirstW");
    return Next(snapshot, entry, true);
}
bool Process32NextW(Handle snapshot, ProcessEntry32* entry) { return Next(snapshot, entry, false); }

}  // namespace plat
