// The access, sharing, creation and inheritance each command asks of the
// registry, the service manager, the pipe, the token and process creation,
// as the call log records them. The simulation refuses an operation the
// handle was not opened for, so the other tests' success paths hold too.
#include "fixture.h"
#include "text.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/file.h"
#include "tarv/sim/registry.h"
#include "tarv/sim/services.h"
#include "tarv/sim/volume.h"
#include "tarv/sim/vss.h"

namespace satest {
namespace {

struct Row {
    const char16_t* arguments;
    const char* operation;
    std::vector<std::string> lines;  // every call of the operation, in order
};

void PrintTo(const Row& r, std::ostream* os) { *os << '"' << sa::Narrow(r.arguments) << "\" " << r.operation; }

class AccessAsked : public SysActionTest, public ::testing::WithParamInterface<Row> {};

// A machine on which every command runs its whole course.
TEST_P(AccessAsked, EveryCallOfTheOperationAsksTheseValues) {
    const Row& row = GetParam();
    sim::SetRegString(true, u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup", u"Path", u"C:\\Tarv");
    sim::AddService(u"TarvServiceMain", {4});
    sim::AddService(u"WIXTService", {});
    sim::ServePipe(kPipe);
    sim::InstallVssApi();
    sim::AddVolume({u"C:\\", 3, u"NTFS", u"\\\\?\\Volume{c}\\", u"\\Device\\HarddiskVolume2", 1ull << 30});
    Run(row.arguments);
    std::vector<std::string> lines;
    for (const std::string& l : sim::CallLog())
        if (l.rfind(std::string(row.operation) + " ", 0) == 0) lines.push_back(l);
    EXPECT_EQ(lines, row.lines);
}

const std::string kSafeBoot = "SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\";
const std::string kKeyReadWrite = " options=0x0 access=0x2001f";
const std::string kFolder = "\"C:\\Program Files\\Tarv\\";
const std::string kPipeOpen =
    "CreateFileW \\\\.\\pipe\\birqsysaction access=0x40000000 share=0x0 creation=3 flags=0x110000";

INSTANTIATE_TEST_SUITE_P(
    Rows, AccessAsked,
    ::testing::Values(
        // KEY_READ of the 32-bit view.
        Row{u"/regGROLOAV", "RegOpenKeyExW",
            {"RegOpenKeyExW SOFTWARE\\Vorna Security\\Tarv Av\\Setup access=0x20219"}},
        Row{u"/unregAmsiProv", "RegOpenKeyExW",
            {"RegOpenKeyExW SOFTWARE\\Vorna Security\\Tarv Av\\Setup access=0x20219"}},
        // Non-volatile, KEY_READ | KEY_WRITE.
        Row{u"/safeboot", "RegCreateKeyExW",
            {"RegCreateKeyExW " + kSafeBoot + "Minimal\\TarvServiceMain" + kKeyReadWrite,
             "RegCreateKeyExW " + kSafeBoot + "Minimal\\WIXTService" + kKeyReadWrite,
             "RegCreateKeyExW " + kSafeBoot + "Network\\TarvServiceMain" + kKeyReadWrite,
             "RegCreateKeyExW " + kSafeBoot + "Network\\WIXTService" + kKeyReadWrite}},
        // SC_MANAGER_ALL_ACCESS and SERVICE_ALL_ACCESS to start a service.
        Row{u"/safeboot", "OpenSCManagerW", {"OpenSCManagerW access=0xf003f", "OpenSCManagerW access=0xf003f"}},
        Row{u"/safeboot", "OpenServiceW",
            {"OpenServiceW TarvServiceMain access=0xf01ff", "OpenServiceW WIXTService access=0xf01ff"}},
        // No inheritance, NORMAL_PRIORITY_CLASS.
        Row{u"/safeboot", "CreateProcessW",
            {"CreateProcessW " + kFolder + "WIXTMain.exe\" /LaunchSysTray inherit=0 flags=0x20",
             "CreateProcessW " + kFolder + "DAVRMain.exe\" inherit=0 flags=0x20"}},
        // SC_MANAGER_CONNECT to stop, then the start's SC_MANAGER_ALL_ACCESS.
        Row{u"/protectService", "OpenSCManagerW", {"OpenSCManagerW access=0x1", "OpenSCManagerW access=0xf003f"}},
        Row{u"/protectService", "OpenServiceW",
            {"OpenServiceW TarvServiceMain access=0xf01ff", "OpenServiceW TarvServiceMain access=0xf01ff"}},
        Row{u"/protectService", "CreateProcessW",
            {"CreateProcessW " + kFolder + "XAVOHost.exe\" /Protect inherit=0 flags=0x20"}},
        // TOKEN_ADJUST_PRIVILEGES, to enable and to disable.
        Row{u"/protectService", "OpenProcessToken", {"OpenProcessToken access=0x20", "OpenProcessToken access=0x20"}},
        // GENERIC_WRITE, no sharing, OPEN_EXISTING, identification only.
        Row{u"/createSnapshot x", "CreateFileW", {kPipeOpen}},
        Row{u"/deleteSnapshot {00000000-0000-0000-0000-000000000000}", "CreateFileW", {kPipeOpen}},
        Row{u"/getSnapshotVolumes x", "CreateFileW", {kPipeOpen}},
        Row{u"/setMaxSnapshotSize 10", "CreateFileW", {kPipeOpen}}));

}  // namespace
}  // namespace satest
