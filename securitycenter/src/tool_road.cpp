// The tool road: the product's security-center tool in the install folder,
// started with switches that say what to register, update or remove, plainly,
// as a protected process or through the product's launcher.
#include <tarv/platform/heap.h>
#include <tarv/platform/module.h>
#include <tarv/platform/process.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sync.h>

#include "base64.h"
#include "manager.h"
#include "trace.h"

namespace wsc {
namespace {

constexpr plat::Guid kFile{0xD46B8E02, 0x1C5F, 0x47A3, {0xB9, 0x70, 0x2E, 0x84, 0x6D, 0xF1, 0x0A, 0x35}};
constexpr char16_t kSetupKey[] = u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";
constexpr uint32_t kPathBytes = 520;
constexpr size_t kMostCommandUnits = 32768;
constexpr uint32_t kTimedOut = 258;

const char16_t* Bool(int32_t field) { return field ? u"true" : u"false"; }

const char16_t* TypeSwitch(uint32_t type, char16_t action, char16_t* buffer) {
    const char16_t* name = type == kWscAntiVirus ? u"av" : type == kWscFirewall ? u"fw" : u"as";
    buffer[0] = u' ';
    buffer[1] = u'-';
    buffer[2] = name[0];
    buffer[3] = name[1];
    buffer[4] = u':';
    buffer[5] = action;
    buffer[6] = 0;
    return buffer;
}

// Waits up to 30 s; a tool that runs longer is left running and counts as
// failed. An exit code that cannot be read is no success either.
void AwaitExit(plat::Handle process, uint32_t* exitCode) {
    if (plat::WaitForSingleObject(process, kToolWaitMs) == plat::kWaitTimeout) {
        *exitCode = kTimedOut;
        TraceError(kFile, 1, u"tool still running after 30 s");
        return;
    }
    if (!plat::GetExitCodeProcess(process, exitCode)) {
        TraceError(kFile, 2, u"no exit code " + Decimal(plat::GetLastError()));
        *exitCode = plat::kStillActive;
    }
}

bool Start(const std::u16string& commandLine, uint32_t creationFlags, void* attributeList, bool wait,
           uint32_t* exitCode) {
    std::u16string line = commandLine;  // CreateProcessW may write to it
    plat::StartupInfo startup{0, 0, attributeList};
    plat::ProcessInformation info{};
    if (!plat::CreateProcessW(line.data(), false, creationFlags, startup, &info)) {
        TraceError(kFile, 3, u"not started " + Decimal(plat::GetLastError()) + u": " + commandLine);
        return false;
    }
    plat::ScopedHandle process(info.process);
    plat::ScopedHandle thread(info.thread);
    if (wait) AwaitExit(process.get(), exitCode);
    return true;
}

// The attribute list in process-heap memory, deleted and freed on every way out.
class AttributeList {
public:
    explicit AttributeList(plat::DeleteProcThreadAttributeListFn deleteList) : delete_(deleteList) {}
    ~AttributeList() {
        if (initialized_ && delete_) delete_(memory_);
        if (memory_) plat::HeapFree(plat::GetProcessHeap(), 0, memory_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    bool Initialize(plat::InitializeProcThreadAttributeListFn initialize) {
        size_t size = 0;
        initialize(nullptr, 1, 0, &size);  // asks the size
        if (size == 0) return false;
        memory_ = plat::HeapAlloc(plat::GetProcessHeap(), 0, size);
        initialized_ = memory_ != nullptr && initialize(memory_, 1, 0, &size) != 0;
        return initialized_;
    }
    void* get() const { return memory_; }

private:
    plat::DeleteProcThreadAttributeListFn delete_;
    void* memory_ = nullptr;
    bool initialized_ = false;
};

}  // namespace

bool Quotable(const char16_t* text) {
    const char16_t* p = text;
    for (; *p; ++p)
        if (*p == u'"' || *p < 0x20) return false;
    return p == text || p[-1] != u'\\';
}

std::u16string RemoveSwitches(uint32_t type) {
    char16_t buffer[8];
    return TypeSwitch(type, u'b', buffer);
}

bool ReadInstallFolder(std::u16string* folder) {
    plat::ScopedRegKey key;
    uint32_t error = plat::RegOpenKeyExW(plat::kHkeyLocalMachine, kSetupKey, 0,
                                         plat::kKeyRead | plat::kKeyWow64_32Key, key.receive());
    // Room for a terminator of our own: the value need not end with one.
    char16_t buffer[kPathBytes / 2 + 1] = {};
    uint32_t type = 0, size = kPathBytes;
    if (error == 0) error = plat::RegQueryValueExW(key.get(), u"Path", &type, buffer, &size);
    if (error == 0 && type != plat::kRegSz) error = plat::kErrorInvalidParameter;
    if (error != 0) {
        TraceError(kFile, 4, u"no install folder " + Decimal(error));
        return false;
    }
    buffer[size / 2] = 0;
    *folder = buffer;
    // An empty folder would leave the tool to the search path.
    if (folder->empty()) {
        TraceError(kFile, 5, u"empty install folder");
        return false;
    }
    if (folder->back() != u'\\') folder->push_back(u'\\');
    return true;
}

bool StartPlain(const std::u16string& commandLine, bool wait, uint32_t* exitCode) {
    return Start(commandLine, 0, nullptr, wait, exitCode);
}

bool StartProtected(const std::u16string& commandLine, bool wait, uint32_t* exitCode) {
    // Vista and later have the attribute lists; an older kernel32 lacks them.
    plat::Module* kernel = plat::GetModuleHandleW(u"kernel32");
    if (kernel == nullptr) return false;
    auto initialize = reinterpret_cast<plat::InitializeProcThreadAttributeListFn>(
        plat::GetProcAddress(kernel, "InitializeProcThreadAttributeList"));
    auto update = reinterpret_cast<plat::UpdateProcThreadAttributeFn>(
        plat::GetProcAddress(kernel, "UpdateProcThreadAttribute"));
    auto deleteList = reinterpret_cast<plat::DeleteProcThreadAttributeListFn>(
        plat::GetProcAddress(kernel, "DeleteProcThreadAttributeList"));
    if (initialize == nullptr || update == nullptr) {
        TraceError(kFile, 6, u"no attribute lists");
        return false;
    }
    AttributeList list(deleteList);
    // The list keeps the level's address until it is deleted.
    uint32_t level = plat::kProtectionLevelSame;
    if (!list.Initialize(initialize) || !update(list.get(), 0, plat::kProcThreadAttributeProtectionLevel, &level,
                                                sizeof level, nullptr, nullptr)) {
        TraceError(kFile, 7, u"attribute list " + Decimal(plat::GetLastError()));
        return false;
    }
    return Start(commandLine, plat::kExtendedStartupInfoPresent | plat::kCreateProtectedProcess, list.get(), wait,
                 exitCode);
}

const char16_t* CTarvWSCManager::ToolFile() const {
    return win8OrLater_ ? u"qorwsc.exe" : win7OrLater_ ? u"doq3wsc.exe" : u"doq2wsc.exe";
}

// " -active:", then for scanners " -uptodate:" and from Windows 7 on
// " -expired:", each after a space of its own.
void CTarvWSCManager::AppendState(const WscProductItem& item, std::u16string* s) const {
    *s += u"  -active:";
    *s += Bool(item.enabled);
    if (item.type == kWscFirewall) return;
    *s += u"  -uptodate:";
    *s += Bool(item.upToDate);
    if (!win7OrLater_) return;
    *s += u"  -expired:";
    *s += Bool(item.expired);
}

std::u16string CTarvWSCManager::RegisterSwitches(const WscProductItem& item) const {
    char16_t type[8];
    std::u16string s = TypeSwitch(item.type, u'a', type);
    s += u" -avname:\"";
    s += item.displayName;
    s += u"\"  -path:\"";
    s += item.path ? item.path : u"empty";
    s += u"\"  -avreport:true  -wscreport:";
    s += Bool(item.wantsNotifications);
    AppendState(item, &s);
    return s;
}

std::u16string CTarvWSCManager::UpdateSwitches(const WscProductItem& item) const {
    char16_t type[8];
    std::u16string s = TypeSwitch(item.type, u'm', type);
    AppendState(item, &s);
    // The name runs to the end of the line, without a closing quote.
    if (item.displayName && *item.displayName) {
        s += u" -avname:\"";
        s += item.displayName;
    }
    return s;
}

// Without its switch the launcher would not know the operation: it is then
// not started at all.
CTarvWSCManager::Launch CTarvWSCManager::StartViaLauncher(const std::u16string& folder,
                                                          const std::u16string& switches, bool wait) {
    Base64Encoder encoder;
    if (!encoder.Encode(switches)) {
        TraceError(kFile, 9, u"launcher not started: no switch");
        return Launch::kNotStarted;
    }
    std::u16string line = u"\"" + folder + u"Kalnrun.exe\" ";
    if (!wait) line += u"/NOWAIT ";
    line += u"/WSC:" + encoder.Output();
    uint32_t exitCode = 0;
    if (!StartPlain(line, wait, &exitCode)) return Launch::kNotStarted;
    if (exitCode == kTimedOut) return Launch::kStillRunning;
    if (exitCode != 0) {
        TraceError(kFile, 10, u"launcher exit code " + Decimal(exitCode));
        return Launch::kFailed;
    }
    return Launch::kDone;
}

bool CTarvWSCManager::RunTool(bool wait, const std::u16string& switches) {
    std::u16string folder;
    if (!ReadInstallFolder(&folder)) return false;
    const std::u16string tool = folder + ToolFile();
    if (tool.size() >= kMostCommandUnits) return false;
    const std::u16string line = u"\"" + tool + u"\" " + switches;
    uint32_t exitCode = 0;
    bool started = false;
    if (win10_) {
        if (IsServiceRunning(u"QZElamSvc")) {
            // Only a launcher that could not be started is replaced by the
            // plain start: one that ran may have done the work (or still be
            // doing it), and the tool started as well would do it twice.
            switch (StartViaLauncher(folder, switches, wait)) {
                case Launch::kDone:
                    return true;
                case Launch::kStillRunning:
                    TraceError(kFile, 11, u"launcher still running: the tool is not started as well");
                    return false;
                case Launch::kFailed:
                    TraceError(kFile, 12, u"launcher failed: the tool is not started as well");
                    return false;
                case Launch::kNotStarted:
                    break;
            }
        } else if (protectedLaunch_) {
            started = StartProtected(line, wait, &exitCode);
        }
    }
    if (!started && !StartPlain(line, wait, &exitCode)) return false;
    if (exitCode != 0) {
        TraceError(kFile, 8, u"tool exit code " + Decimal(exitCode));
        return false;
    }
    return true;
}

}  // namespace wsc
