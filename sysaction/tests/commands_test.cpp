// Command table, recycle bin, scan provider and install folder.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <algorithm>

#include "fixture.h"
#include "text.h"
#include "tarv/platform/registry.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/file.h"
#include "tarv/sim/module.h"
#include "tarv/sim/netcfg.h"
#include "tarv/sim/registry.h"
#include "tarv/sim/shell.h"
#include "tarv/sim/trace.h"
#include "tarv/sim/vss.h"

namespace satest {
namespace {

const std::u16string kSetup = u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";

struct Row {
    const char16_t* arguments;
    int exitCode;
    std::vector<std::string> actions;  // the marker calls the row makes; none: no action at all
};

const char* const kMarkers[] = {"SHQueryRecycleBinW", "SHEmptyRecycleBinW", "RegOpenKeyExW",
                                "RegCreateKeyExW",    "OpenSCManagerW",     "CreateFileW",
                                "INetCfg::FindComponent", "INetCfg::Apply"};

void PrintTo(const Row& r, std::ostream* os) { *os << '"' << sa::Narrow(r.arguments) << '"'; }

class CommandTable : public SysActionTest, public ::testing::WithParamInterface<Row> {};

// The machine has everything each action needs, so a row shows which action
// ran by the calls it made.
TEST_P(CommandTable, ExitCodeAndAction) {
    const Row& row = GetParam();
    sim::SetRecycleBin(3, 1234);
    sim::ServePipe(kPipe);
    sim::InstallVssApi();
    sim::AddNetComponent(u"JOVTREM", {{true}, {true}});
    sim::AddNetComponent(u"JOVTREML", {{false}});
    EXPECT_EQ(Run(row.arguments), row.exitCode);
    for (const char* marker : kMarkers) {
        bool expected = std::find(row.actions.begin(), row.actions.end(), marker) != row.actions.end();
        EXPECT_EQ(sim::CountCalls(marker) > 0, expected) << marker;
    }
}

const std::vector<std::string> kBindingSet = {"INetCfg::FindComponent", "INetCfg::Apply"};

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandTable,
    ::testing::Values(
        Row{u"", 1, {}}, Row{u"/unknown", 1, {}}, Row{u"/queryRB", 1, {"SHQueryRecycleBinW"}},
        Row{u"/QUERYRB", 1, {"SHQueryRecycleBinW"}}, Row{u"/queryRB extra", 1, {}},
        Row{u"/emptyRB", 1, {"SHQueryRecycleBinW", "SHEmptyRecycleBinW"}},
        Row{u"/safeboot", 1, {"RegCreateKeyExW", "OpenSCManagerW"}},
        Row{u"/regGROLOAV", 1, {"RegOpenKeyExW"}}, Row{u"/unregGROLOAV", 1, {"RegOpenKeyExW"}},
        Row{u"/regAmsiProv", 1, {"RegOpenKeyExW"}}, Row{u"/unregAmsiProv", 1, {"RegOpenKeyExW"}},
        Row{u"/protectService", 1, {"OpenSCManagerW"}}, Row{u"/enable JOVTREM", 0, kBindingSet},
        Row{u"/disable JOVTREML", 0, kBindingSet}, Row{u"/enable JOVTREM extra", 0, kBindingSet},
        Row{u"/status JOVTREM", 2, {"INetCfg::FindComponent"}},
        Row{u"/status jovtreml", 3, {"INetCfg::FindComponent"}}, Row{u"/enable foo", 1, {}},
        Row{u"/deleteSnapshot JOVTREM", 1, {}}, Row{u"/createSnapshot", 1, {}},
        Row{u"/createSnapshot x", 1, {"CreateFileW"}},
        Row{u"/deleteSnapshot {00000000-0000-0000-0000-000000000000}", 1, {"CreateFileW"}},
        Row{u"/getSnapshotVolumes x", 1, {"CreateFileW"}}, Row{u"/setMaxSnapshotSize 10", 1, {"CreateFileW"}},
        Row{u"/setMaxSnapshotSize", 1, {}}));

TEST_F(SysActionTest, CommandLineThatCannotBeSplitExitsWithOne) {
    sim::FailCall("CommandLineToArgvW", 8);
    EXPECT_EQ(Run(u"/status JOVTREM"), 1);
    EXPECT_EQ(sim::CountCalls("CoCreateInstance"), 0u);
}

TEST_F(SysActionTest, RunRegistersAndUnregistersItsTraceProviderAndTracesTheCommandLine) {
    EXPECT_EQ(Run(u"/nothing"), 1);
    ASSERT_FALSE(sim::CallLog().empty());
    EXPECT_EQ(sim::CallLog().front(), "TraceRegister {6B1D3E52-2F0C-4C47-9A61-3B5E0D71C284}");
    EXPECT_EQ(sim::CallLog().back(), "TraceUnregister");
    EXPECT_FALSE(sim::TraceRegistered());
    ASSERT_FALSE(sim::TraceMessages().empty());
    EXPECT_NE(sim::TraceMessages().front().find(u"/nothing"), std::u16string::npos);
    EXPECT_EQ(sim::CountCalls("LocalFree"), 1u);
}

// --- recycle bin -----------------------------------------------------------

struct BinCase {
    const char16_t* command;
    int64_t items, bytes;
    const char* failing;
    std::string expected;
    int64_t itemsAfter;
};

void PrintTo(const BinCase& c, std::ostream* os) {
    *os << sa::Narrow(c.command) << " " << (c.failing ? c.failing : "") << " -> " << c.expected;
}

class RecycleBin : public SysActionTest, public ::testing::WithParamInterface<BinCase> {};

TEST_P(RecycleBin, WritesExactlyOneLine) {
    const BinCase& c = GetParam();
    sim::SetRecycleBin(c.items, c.bytes);
    if (c.failing) sim::FailCall(c.failing, static_cast<int32_t>(0x80004005u));
    EXPECT_EQ(Run(c.command), 1);
    EXPECT_EQ(sim::StdOutBytes(), c.expected);
    EXPECT_EQ(sim::RecycleBinItems(), c.itemsAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecycleBin,
    ::testing::Values(BinCase{u"/queryRB", 3, 1234, nullptr, "TARV_OK;3;1234", 3},
                      BinCase{u"/queryRB", 0, 0, nullptr, "TARV_OK;0;0", 0},
                      BinCase{u"/queryRB", 7, 9000000000ll, nullptr, "TARV_OK;7;9000000000", 7},
                      BinCase{u"/queryRB", 3, 1234, "SHQueryRecycleBinW", "TARV_ERROR;", 3},
                      BinCase{u"/emptyRB", 3, 1234, nullptr, "TARV_OK;3;1234", 0},
                      BinCase{u"/emptyRB", 3, 1234, "SHEmptyRecycleBinW", "TARV_ERROR;", 3},
                      BinCase{u"/emptyRB", 3, 1234, "SHQueryRecycleBinW", "TARV_ERROR;", 3}));

TEST_F(SysActionTest, EmptyRecycleBinAsksForNoConfirmationProgressOrSound) {
    sim::SetRecycleBin(1, 1);
    Run(u"/emptyRB");
    EXPECT_TRUE(Logged("SHEmptyRecycleBinW 7"));
}

TEST_F(SysActionTest, NoStandardOutputMeansNoLineAndNoEmptying) {
    sim::SetStdOut(false);
    sim::SetRecycleBin(2, 10);
    EXPECT_EQ(Run(u"/emptyRB"), 1);
    EXPECT_EQ(sim::StdOutBytes(), "");
    EXPECT_EQ(sim::RecycleBinItems(), 2);
    EXPECT_EQ(sim::CountCalls("WriteFile"), 0u);
}

// A GUI program started without handles gets null, not INVALID_HANDLE_VALUE:
// the bin is still emptied, and only the line goes nowhere.
TEST_F(SysActionTest, NullStandardOutputStillEmptiesTheBin) {
    sim::SetNoStdHandles();
    sim::SetRecycleBin(2, 10);
    EXPECT_EQ(Run(u"/emptyRB"), 1);
    EXPECT_EQ(sim::RecycleBinItems(), 0);
    EXPECT_EQ(sim::StdOutBytes(), "");
}

// --- install folder ----------------------------------------------------------

TEST_F(SysActionTest, InstallFolderComesFromTheThirtyTwoBitView) {
    sim::SetRegString(true, kSetup, u"Path", u"C:\\Tarv");
    std::u16string folder;
    ASSERT_TRUE(sa::ReadInstallFolder(&folder));
    EXPECT_EQ(folder, u"C:\\Tarv");
    sim::Reset();
    sim::SetRegString(false, kSetup, u"Path", u"C:\\Native");
    EXPECT_FALSE(sa::ReadInstallFolder(&folder)) << "the 64-bit view's key is another key";
}

TEST_F(SysActionTest, InstallFolderFillingTheWholeBufferWithoutTerminatorIsReadNoFurther) {
    std::u16string full(260, u'A');
    sim::SetRegString(true, kSetup, u"Path", full, false);  // 520 bytes, no terminator
    std::u16string folder;
    ASSERT_TRUE(sa::ReadInstallFolder(&folder));
    EXPECT_EQ(folder, full);
}

TEST_F(SysActionTest, InstallFolderLongerThanItsBufferOrNotTextFails) {
    std::u16string folder;
    sim::SetRegString(true, kSetup, u"Path", std::u16string(260, u'A'));  // 522 bytes with terminator
    EXPECT_FALSE(sa::ReadInstallFolder(&folder));
    sim::SetRegValue(true, kSetup, u"Path", plat::kRegDword, {1, 0, 0, 0});
    EXPECT_FALSE(sa::ReadInstallFolder(&folder));
    sim::Reset();
    EXPECT_FALSE(sa::ReadInstallFolder(&folder));
}

TEST_F(SysActionTest, InstallFolderStopsAtItsTerminator) {
    std::vector<uint8_t> data = Utf16(std::u16string(u"C:\\Tarv\0junk", 12));
    sim::SetRegValue(true, kSetup, u"Path", plat::kRegSz, data);
    std::u16string folder;
    ASSERT_TRUE(sa::ReadInstallFolder(&folder));
    EXPECT_EQ(folder, u"C:\\Tarv");
}

// --- scan provider -----------------------------------------------------------

// The real stand-in GROLOAV, loaded from the install folder's x64 subfolder.
class ScanProvider : public SysActionTest {
protected:
    void SetUp() override {
        SysActionTest::SetUp();
        log_ = ::testing::TempDir() + "groloav-" + std::to_string(::getpid()) + ".log";
        std::remove(log_.c_str());
        setenv("TARV_GROLOAV_LOG", log_.c_str(), 1);
        sim::SetRegString(true, kSetup, u"Path", u"C:\\Tarv");
        sim::RegisterModuleFile(u"C:\\Tarv\\x64\\GROLOAV.dll", GROLOAV_FILE);
    }
    void TearDown() override {
        unsetenv("TARV_GROLOAV_LOG");
        std::remove(log_.c_str());
        SysActionTest::TearDown();
    }
    std::string Calls() {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string log_;
};

TEST_F(ScanProvider, EachCommandCallsDllInstallWithItsArguments) {
    for (auto [command, line] : {std::pair{u"/regGROLOAV", "install=1 cmd=null\n"},
                                 std::pair{u"/unregGROLOAV", "install=0 cmd=null\n"},
                                 std::pair{u"/regAmsiProv", "install=1 cmd=/AmsiProv\n"},
                                 std::pair{u"/unregAmsiProv", "install=0 cmd=/AmsiProv\n"}}) {
        std::remove(log_.c_str());
        EXPECT_EQ(Run(command), 1);
        EXPECT_EQ(Calls(), line) << sa::Narrow(command);
    }
    EXPECT_TRUE(Logged("LoadLibraryExW C:\\Tarv\\x64\\GROLOAV.dll 8"));
}

TEST_F(ScanProvider, NothingIsCalledWithoutFolderModuleExportOrCom) {
    sim::FailCall("RegOpenKeyExW", 2, 1);
    Run(u"/regGROLOAV");
    EXPECT_EQ(sim::CountCalls("LoadLibraryExW"), 0u);
    sim::FailCall("LoadLibraryExW", 126, 1);
    Run(u"/regGROLOAV");
    EXPECT_EQ(sim::CountCalls("GetProcAddress"), 0u);
    sim::FailCall("CoInitialize", static_cast<int32_t>(0x80004005u), 1);
    Run(u"/regGROLOAV");
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(sim::CountCalls("FreeLibrary"), 1u) << "the module loaded is freed";
    sim::RegisterModule(u"C:\\Tarv\\x64\\GROLOAV.dll", {});
    Run(u"/regGROLOAV");
    EXPECT_EQ(sim::CountCalls("CoInitialize"), 1u) << "no export, no COM";
    EXPECT_EQ(Calls(), "");
}

}  // namespace
}  // namespace satest
