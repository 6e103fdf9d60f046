// Entry, command table, recycle bin and scan-provider registration.
#include <cstdio>
#include <cstring>

#include "sysaction.h"
#include "text.h"
#include "trace.h"
#include "tarv/platform/com.h"
#include "tarv/platform/file.h"
#include "tarv/platform/module.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/process.h"
#include "tarv/platform/registry.h"
#include "tarv/platform/shell.h"
#include "tarv/platform/sync.h"

namespace sa {
namespace {

constexpr plat::Guid kFile{0x1C0E7B21, 0x5D3A, 0x4E1F, {0x8B, 0x02, 0x61, 0x9A, 0x44, 0x0D, 0x3E, 0x11}};

constexpr char16_t kSetupKey[] = u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";
constexpr uint32_t kPathBufferBytes = 520;
constexpr size_t kInstallFolderUnits = 1040;

bool IsComponentId(const std::u16string& arg, std::u16string* canonical) {
    for (const char16_t* id : {u"JOVTREM", u"JOVTREML"}) {
        if (EqualsNoCase(arg, id)) {
            *canonical = id;
            return true;
        }
    }
    return false;
}

int BindingCommand(const std::u16string& command, const std::u16string& component) {
    if (EqualsNoCase(command, u"/enable")) return SetBindings(component, true) == 0 ? 0 : 1;
    if (EqualsNoCase(command, u"/disable")) return SetBindings(component, false) == 0 ? 0 : 1;
    if (EqualsNoCase(command, u"/status")) {
        bool allEnabled = false;
        if (GetBindingState(component, &allEnabled) != 0) return 4;
        return allEnabled ? 2 : 3;
    }
    return 1;
}

void SimpleCommand(const std::u16string& command) {
    if (EqualsNoCase(command, u"/safeboot")) SafeBootCommand();
    else if (EqualsNoCase(command, u"/queryRB")) RecycleBinCommand(false);
    else if (EqualsNoCase(command, u"/emptyRB")) RecycleBinCommand(true);
    else if (EqualsNoCase(command, u"/regGROLOAV")) RegisterScanProvider(true, false);
    else if (EqualsNoCase(command, u"/unregGROLOAV")) RegisterScanProvider(false, false);
    else if (EqualsNoCase(command, u"/regAmsiProv")) RegisterScanProvider(true, true);
    else if (EqualsNoCase(command, u"/unregAmsiProv")) RegisterScanProvider(false, true);
    else if (EqualsNoCase(command, u"/protectService")) ProtectServiceCommand();
}

void SnapshotCommand(const std::vector<std::u16string>& argv) {
    const std::u16string& command = argv[1];
    if (EqualsNoCase(command, u"/createSnapshot")) CreateSnapshotCommand(argv);
    else if (EqualsNoCase(command, u"/deleteSnapshot")) DeleteSnapshotCommand(argv);
    else if (EqualsNoCase(command, u"/getSnapshotVolumes")) GetSnapshotVolumesCommand(argv);
    else if (EqualsNoCase(command, u"/setMaxSnapshotSize")) SetMaxSnapshotSizeCommand(argv);
}

}  // namespace

std::u16string HexCode(uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", code);
    return Widen(buf);
}

int RunCommand(const std::vector<std::u16string>& argv) {
    if (argv.size() == 2) {
        SimpleCommand(argv[1]);
        return 1;
    }
    if (argv.size() >= 3) {
        std::u16string component;
        if (IsComponentId(argv[2], &component)) return BindingCommand(argv[1], component);
        SnapshotCommand(argv);
    }
    return 1;
}

int SysActionMain() {
    plat::TraceRegister(kTraceControlGuid);
    const char16_t* commandLine = plat::GetCommandLineW();
    Trace(kFile, plat::kTraceLevelInformation, 1, commandLine ? commandLine : u"");
    int exitCode = 1;
    int argc = 0;
    plat::ScopedLocalMemory<char16_t*> args(plat::CommandLineToArgvW(commandLine, &argc));
    if (!args) {
        Trace(kFile, plat::kTraceLevelError, 2, u"command line split failed " + HexCode(plat::GetLastError()));
    } else {
        // Nothing may leave the program's entry but its exit code.
        try {
            std::vector<std::u16string> argv;
            for (int i = 0; i < argc; ++i) argv.emplace_back(args.get()[i]);
            exitCode = RunCommand(argv);
        } catch (...) {
            Trace(kFile, plat::kTraceLevelError, 4, u"command ended by an exception");
            exitCode = 1;
        }
        args.reset();
    }
    Trace(kFile, plat::kTraceLevelInformation, 3, u"exit " + Decimal(exitCode));
    plat::TraceUnregister();
    return exitCode;
}

void RecycleBinCommand(bool empty) {
    plat::Handle out = plat::GetStdHandle(plat::kStdOutputHandle);
    // Only INVALID_HANDLE_VALUE ends the command here. A null handle (a GUI
    // program started without handles) still queries and empties; its
    // WriteFile then fails and is traced.
    if (out == plat::kInvalidHandle) {
        Trace(kFile, plat::kTraceLevelError, 10, u"no standard output");
        return;
    }
    std::string line = "TARV_ERROR;";
    plat::ShQueryRbInfo info{};
    info.cbSize = sizeof info;
    plat::HResult hr = plat::SHQueryRecycleBinW(nullptr, &info);
    if (plat::Failed(hr)) {
        Trace(kFile, plat::kTraceLevelError, 11, u"SHQueryRecycleBinW " + HexCode(hr));
    } else if (empty && plat::Failed(hr = plat::SHEmptyRecycleBinW(
                            nullptr, plat::kSherbNoConfirmation | plat::kSherbNoProgressUi |
                                         plat::kSherbNoSound))) {
        Trace(kFile, plat::kTraceLevelError, 12, u"SHEmptyRecycleBinW " + HexCode(hr));
    } else {
        char buffer[260];
        int n = std::snprintf(buffer, sizeof buffer, "TARV_OK;%lld;%lld",
                              static_cast<long long>(info.i64NumItems),
                              static_cast<long long>(info.i64Size));
        line.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    uint32_t written = 0;
    if (!plat::WriteFile(out, line.data(), static_cast<uint32_t>(line.size()), &written))
        Trace(kFile, plat::kTraceLevelError, 13, u"WriteFile " + HexCode(plat::GetLastError()));
}

bool ReadInstallFolder(std::u16string* folder) {
    plat::ScopedRegKey key;
    uint32_t e = plat::RegOpenKeyExW(plat::kHkeyLocalMachine, kSetupKey, 0,
                                     plat::kKeyRead | plat::kKeyWow64_32Key, key.receive());
    if (e != 0) {
        Trace(kFile, plat::kTraceLevelError, 20, u"RegOpenKeyExW " + Decimal(e));
        return false;
    }
    // One unit more than the value may fill, so the text always ends inside
    // the buffer, also when the stored value has no terminator.
    char16_t buffer[kPathBufferBytes / 2 + 1] = {};
    uint32_t size = kPathBufferBytes;
    uint32_t type = 0;
    e = plat::RegQueryValueExW(key.get(), u"Path", &type, buffer, &size);
    key.reset();
    if (e != 0 || type != plat::kRegSz) {
        Trace(kFile, plat::kTraceLevelError, 21, u"RegQueryValueExW " + Decimal(e));
        return false;
    }
    std::u16string text(buffer, size / 2);
    text = text.substr(0, text.find(u'\0'));
    if (text.size() >= kInstallFolderUnits) return false;
    *folder = text;
    return true;
}

void RegisterScanProvider(bool install, bool withAmsiSwitch) {
    std::u16string folder;
    if (!ReadInstallFolder(&folder)) return;
    std::u16string file = folder + u"\\x64\\" + u"GROLOAV.dll";
    plat::ScopedModule module(plat::LoadLibraryExW(file.c_str(), plat::kLoadWithAlteredSearchPath));
    if (!module) {
        Trace(kFile, plat::kTraceLevelError, 30, u"LoadLibraryExW " + file + u" " + Decimal(plat::GetLastError()));
        return;
    }
    using DllInstallFn = plat::HResult(TARV_WINAPI*)(int32_t install, const char16_t* commandLine);
    auto dllInstall = reinterpret_cast<DllInstallFn>(plat::GetProcAddress(module.get(), "DllInstall"));
    if (dllInstall == nullptr) {
        Trace(kFile, plat::kTraceLevelError, 31, u"no DllInstall");
    } else {
        plat::ScopedComInit com = plat::ScopedComInit::Apartment();
        if (com.initialized()) {
            plat::HResult hr = dllInstall(install ? 1 : 0, withAmsiSwitch ? u"/AmsiProv" : nullptr);
            Trace(kFile, plat::kTraceLevelInformation, 32, u"DllInstall " + HexCode(hr));
        } else {
            Trace(kFile, plat::kTraceLevelError, 33, u"CoInitialize " + HexCode(com.result()));
        }
    }
}

}  // namespace sa
