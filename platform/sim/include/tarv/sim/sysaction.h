// Control API of the simulated Windows the system-action program runs on:
// registry, services, processes, modules, COM, VSS, network bindings, shell,
// pipes, standard output, message boxes, clock and trace. Native build only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarv/platform/wintypes.h"
#include "tarv/sim/thread.h"  // the clock (Now, AdvanceClock) and LiveHandles

namespace sim {

// Forgets every state below: an empty machine at tick 1,000,000.
void Reset();

// --- Calls and failures ----------------------------------------------------
// Every simulated operation appends a line ("RegOpenKeyExW <key>") to one log.
const std::vector<std::string>& CallLog();
size_t CountCalls(const std::string& prefix);
// The next `times` calls of the operation named (as in the log's first word)
// fail with code: an HRESULT for COM methods, a Win32 error otherwise.
// times 0: every call.
void FailCall(const std::string& operation, int64_t code, uint32_t times = 0);
// Only the n-th call (1-based) of the operation fails.
void FailNthCall(const std::string& operation, uint32_t n, int64_t code);

// --- Clock -----------------------------------------------------------------
void SetTick(uint32_t tick);
uint64_t SleptMilliseconds();

// --- Program ---------------------------------------------------------------
void SetCommandLine(const std::u16string& commandLine);
void SetModuleFileName(const std::u16string& path);

// --- Registry (HKLM) -------------------------------------------------------
struct RegValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
// view32: the 32-bit view (under Wow6432Node in the 64-bit one).
void SetRegValue(bool view32, const std::u16string& key, const std::u16string& name, uint32_t type,
                 std::vector<uint8_t> data);
void SetRegString(bool view32, const std::u16string& key, const std::u16string& name, const std::u16string& text,
                  bool withTerminator = true);
std::optional<RegValue> GetRegValue(bool view32, const std::u16string& key, const std::u16string& name);
bool RegKeyExists(bool view32, const std::u16string& key);

// --- Standard output and pipes ----------------------------------------------
void SetStdOut(bool present);  // absent: GetStdHandle answers INVALID_HANDLE_VALUE
// GetStdHandle answers null, as for a GUI program started without handles.
void SetNoStdHandles();
std::string StdOutBytes();
// A server listening on the pipe; it takes at most acceptBytes in all.
void ServePipe(const std::u16string& name, uint32_t acceptBytes = 0xFFFFFFFFu);
std::vector<uint8_t> PipeBytes(const std::u16string& name);
std::optional<uint32_t> PipeOpenFlags(const std::u16string& name);  // flags of the client's CreateFileW
// A handle whose ReadFile delivers bytes (in reads of at most chunk bytes),
// then ends. Closed with plat::CloseHandle.
plat::Handle ReadablePipe(std::vector<uint8_t> bytes, uint32_t chunk = 0xFFFFFFFFu);
// A handle whose WriteFile keeps what it is given, up to acceptBytes.
plat::Handle WritablePipe(uint32_t acceptBytes = 0xFFFFFFFFu);
std::vector<uint8_t> WrittenBytes(plat::Handle writable);

// --- Shell -----------------------------------------------------------------
void SetRecycleBin(int64_t items, int64_t bytes);
int64_t RecycleBinItems();
struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;
    uint32_t type;
};
const std::vector<MessageBoxRecord>& MessageBoxes();

// --- Modules ---------------------------------------------------------------
using Exports = std::map<std::string, void*>;
void RegisterModule(const std::u16string& path, Exports exports);
// A module whose exports come from a real shared object.
void RegisterModuleFile(const std::u16string& path, const std::string& sharedObject);
int32_t LoadedModules();
std::u16string SystemDirectory();  // C:\Windows\system32

// --- COM -------------------------------------------------------------------
int32_t ComInitDepth();       // successful CoInitialize(Ex) not yet balanced
int32_t LiveComObjects();     // simulated COM objects not released
int32_t LiveTaskMemory();     // CoTaskMem blocks handed out and not freed

// --- Services --------------------------------------------------------------
struct ServiceScript {
    uint32_t state = 1;              // SERVICE_STOPPED .. SERVICE_RUNNING
    uint32_t stopPendingQueries = 0; // queries answering STOP_PENDING after a stop (0xFFFFFFFF: never stops)
};
void AddService(const std::u16string& name, ServiceScript script);
uint32_t ServiceState(const std::u16string& name);

// --- Processes -------------------------------------------------------------
struct LaunchRecord {
    std::u16string commandLine;
    uint32_t creationFlags;
    uint32_t startupFlags;
    uint16_t showWindow;
    bool waited;
};
const std::vector<LaunchRecord>& Launches();
// Called for every started program, at its start (it may add processes).
void OnLaunch(std::function<void(const std::u16string& commandLine)> hook);
struct ProcessEntry {
    uint32_t pid;
    std::u16string baseName;
    uint32_t exitTick = 0xFFFFFFFFu;  // present while Tick() < exitTick
    bool openLimited = true;           // PROCESS_QUERY_LIMITED_INFORMATION | VM_READ allowed
    bool openFull = true;              // PROCESS_QUERY_INFORMATION | VM_READ allowed
};
void AddProcess(ProcessEntry entry);
// Privilege changes in order: (name, enabled).
const std::vector<std::pair<std::u16string, bool>>& PrivilegeChanges();

// --- Volumes and VSS -------------------------------------------------------
struct Volume {
    std::u16string root;        // "C:\"
    uint32_t driveType = 3;
    std::u16string fileSystem;  // "NTFS"
    std::u16string volumeName;  // "\\?\Volume{...}\"
    std::u16string ntDevice;    // "\Device\HarddiskVolume2"
    uint64_t totalBytes = 0;
};
void AddVolume(Volume v);
std::optional<int64_t> DiffAreaMaximum(const std::u16string& root);
// vssapi.dll in the system folder with these exports (default: the creator
// under its plain internal name and both property releases).
void InstallVssApi(std::vector<std::string> exportNames = {});
void RegisterVssCoordinator();  // the CLSID of the snapshot management
struct Snapshot {
    plat::Guid setId;
    std::optional<std::u16string> deviceObject;
    std::optional<std::u16string> originalVolume;
};
void AddSnapshot(Snapshot s);
std::vector<Snapshot> Snapshots();
void SetAsyncStatus(plat::HResult status);  // what IVssAsync::QueryStatus reports
// The set StartSnapshotSet hands out next.
void SetNextSnapshotSetId(const plat::Guid& id);
int32_t SnapshotPropsOutstanding();  // returned by Next and not freed

// --- Network bindings ------------------------------------------------------
struct BindingPath {
    bool enabled = true;
    plat::HResult enableError = 0;
    plat::HResult isEnabledError = 0;
};
void AddNetComponent(const std::u16string& id, std::vector<BindingPath> paths);
std::vector<BindingPath> NetPaths(const std::u16string& id);
void SetNetWriteLockHolder(const std::u16string& holder);  // non-empty: AcquireWriteLock answers S_FALSE
bool NetWriteLocked();
uint32_t NetApplied();  // Apply calls that succeeded

// --- Trace -----------------------------------------------------------------
const std::vector<std::u16string>& TraceMessages();
bool TraceRegistered();

}  // namespace sim
