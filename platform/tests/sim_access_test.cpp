// The simulated Windows records the access, sharing and inheritance a caller
// asks for, and refuses what the real API refuses for them, so a success
// path proven natively holds against the documented contract. Native only:
// the services and pipes are the simulation's own.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tarv/platform/file.h"
#include "tarv/platform/handle.h"
#include "tarv/platform/process.h"
#include "tarv/platform/registry.h"
#include "tarv/platform/services.h"
#include "tarv/platform/sync.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/file.h"
#include "tarv/sim/process.h"
#include "tarv/sim/registry.h"
#include "tarv/sim/services.h"
#include "tarv/sim/thread.h"

namespace {

using plat::kGenericExecute;
using plat::kGenericRead;
using plat::kServiceQueryStatus;
using plat::kServiceRunning;
using plat::kServiceStart;
using plat::kServiceStop;
using plat::kServiceStopped;
const std::u16string kPipe = u"\\\\.\\pipe\\sim-access";

class SimAccess : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override { EXPECT_EQ(sim::LiveHandles(), 0); }
};

TEST_F(SimAccess, CallLogRecordsWhatEachOpenAsks) {
    sim::SetRegString(false, u"SOFTWARE\\K", u"v", u"x");
    sim::AddService(u"Svc", {});
    sim::ServePipe(kPipe);
    struct Case {
        std::function<void()> call;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[] {
             plat::RegKey* k = nullptr;
             plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\K", 0, plat::kKeyRead | plat::kKeyWow64_32Key, &k);
             plat::RegCloseKey(k);
         },
         "RegOpenKeyExW SOFTWARE\\K access=0x20219"},
        {[] {
             plat::RegKey* k = nullptr;
             plat::RegCreateKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\K", 0, plat::kKeyRead | plat::kKeyWrite, &k,
                                   nullptr);
             plat::RegCloseKey(k);
         },
         "RegCreateKeyExW SOFTWARE\\K options=0x0 access=0x2001f"},
        {[] { plat::CloseServiceHandle(plat::OpenSCManagerW(plat::kScManagerConnect)); }, "OpenSCManagerW access=0x1"},
        {[] {
             plat::ScHandle* m = plat::OpenSCManagerW(plat::kScManagerConnect);
             plat::CloseServiceHandle(plat::OpenServiceW(m, u"Svc", kServiceQueryStatus | kServiceStart));
             plat::CloseServiceHandle(m);
         },
         "OpenServiceW Svc access=0x14"},
        {[] {
             plat::CloseHandle(plat::CreateFileW(kPipe.c_str(), plat::kGenericWrite,
                                                 plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenExisting,
                                                 plat::kSecuritySqosPresent | plat::kSecurityIdentification));
         },
         "CreateFileW \\\\.\\pipe\\sim-access access=0x40000000 share=0x3 creation=3 flags=0x110000"},
        {[] {
             std::u16string line = u"x.exe /a";
             plat::ProcessInformation info{};
             plat::CreateProcessW(line.data(), true, plat::kNormalPriorityClass, {}, &info);
             plat::CloseHandle(info.process);
             plat::CloseHandle(info.thread);
         },
         "CreateProcessW x.exe /a inherit=1 flags=0x20"},
        {[] {
             plat::Handle token = nullptr;
             plat::OpenProcessToken(plat::kTokenAdjustPrivileges | plat::kTokenQuery, &token);
             plat::CloseHandle(token);
         },
         "OpenProcessToken access=0x28"},
    };
    for (const Case& c : cases) {
        const std::string op = c.line.substr(0, c.line.find(' '));
        const size_t before = sim::CallLog().size();
        c.call();
        std::vector<std::string> lines;
        for (size_t i = before; i < sim::CallLog().size(); ++i)
            if (sim::CallLog()[i].rfind(op + " ", 0) == 0) lines.push_back(sim::CallLog()[i]);
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
    ASSERT_EQ(sim::Launches().size(), 1u);
    EXPECT_TRUE(sim::Launches()[0].inheritHandles);
}

// What is recorded besides the object named takes no part in choosing an
// injected failure, and the log keeps its prefixes.
TEST_F(SimAccess, FailuresAndPrefixesIgnoreTheRecordedAccess) {
    sim::SetRegString(false, u"SOFTWARE\\K", u"v", u"x");
    sim::FailCall("RegOpenKeyExW SOFTWARE\\K", 1234);
    plat::RegKey* k = nullptr;
    EXPECT_EQ(plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\K", 0, plat::kKeyRead, &k), 1234u);
    EXPECT_EQ(plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\Other", 0, plat::kKeyRead, &k),
              plat::kErrorFileNotFound);
    EXPECT_EQ(sim::CountCalls("RegOpenKeyExW SOFTWARE\\K"), 1u);
    EXPECT_EQ(sim::CountCalls("RegOpenKeyExW"), 2u);
}

// Each service operation needs its own right on the handle; generic rights
// map as the service manager maps them. A refused call changes nothing.
TEST_F(SimAccess, ServiceOperationsNeedTheirRight) {
    struct Case {
        uint32_t access;
        bool start, stop, query;
    };
    enum class Op { Start, Stop, Query };
    for (const Case& c : {Case{kServiceQueryStatus, false, false, true}, Case{kServiceStart, true, false, false},
                          Case{kServiceStop, false, true, false}, Case{plat::kServiceAllAccess, true, true, true},
                          Case{kGenericExecute, true, true, false}, Case{kGenericRead, false, false, true}}) {
        for (Op op : {Op::Start, Op::Stop, Op::Query}) {
            sim::Reset();
            const uint32_t state = op == Op::Start ? kServiceStopped : kServiceRunning;
            sim::AddService(u"Svc", {state});
            plat::ScHandle* m = plat::OpenSCManagerW(plat::kScManagerConnect);
            plat::ScHandle* s = plat::OpenServiceW(m, u"Svc", c.access);
            ASSERT_NE(s, nullptr);
            plat::ServiceStatus status{};
            bool ok = op == Op::Start  ? plat::StartServiceW(s)
                      : op == Op::Stop ? plat::ControlService(s, plat::kServiceControlStop, &status)
                                       : plat::QueryServiceStatus(s, &status);
            const bool allowed = op == Op::Start ? c.start : op == Op::Stop ? c.stop : c.query;
            EXPECT_EQ(ok, allowed) << std::hex << c.access << " op " << int(op);
            if (!allowed) {
                EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
                EXPECT_EQ(sim::ServiceState(u"Svc"), state);
            }
            plat::CloseServiceHandle(s);
            plat::CloseServiceHandle(m);
        }
    }
}

TEST_F(SimAccess, ManagerAndServiceHandlesDoNotStandInForEachOther) {
    sim::AddService(u"Svc", {});
    plat::ScHandle* m = plat::OpenSCManagerW(plat::kScManagerAllAccess);
    EXPECT_FALSE(plat::StartServiceW(m));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
    EXPECT_EQ(sim::ServiceState(u"Svc"), kServiceStopped);
    plat::ScHandle* s = plat::OpenServiceW(m, u"Svc", plat::kServiceAllAccess);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(plat::OpenServiceW(s, u"Svc", plat::kServiceAllAccess), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
    plat::CloseServiceHandle(s);
    plat::CloseServiceHandle(m);
}

// The served pipe is inbound: its client must ask for write access and may
// not ask to read.
TEST_F(SimAccess, PipeClientMustWriteAndCannotRead) {
    sim::ServePipe(kPipe);
    for (uint32_t access : {0u, kGenericRead, kGenericRead | plat::kGenericWrite}) {
        EXPECT_EQ(plat::CreateFileW(kPipe.c_str(), access, 0, plat::kOpenExisting, 0), plat::kInvalidHandle)
            << std::hex << access;
        EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    }
    EXPECT_FALSE(sim::PipeOpenFlags(kPipe)) << "a refused open reached the server";

    plat::Handle client = plat::CreateFileW(kPipe.c_str(), plat::kGenericWrite, 0, plat::kOpenExisting, 0);
    ASSERT_NE(client, plat::kInvalidHandle);
    uint8_t byte = 7;
    uint32_t n = 0;
    EXPECT_TRUE(plat::WriteFile(client, &byte, 1, &n));
    EXPECT_FALSE(plat::ReadFile(client, &byte, 1, &n));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    plat::CloseHandle(client);
    EXPECT_EQ(sim::PipeBytes(kPipe), std::vector<uint8_t>{7});
}

TEST_F(SimAccess, PipeEndsOnlyGoTheirWay) {
    plat::Handle readEnd = sim::ReadablePipe({1, 2});
    plat::Handle writeEnd = sim::WritablePipe();
    uint8_t byte = 9;
    uint32_t n = 5;
    EXPECT_FALSE(plat::WriteFile(readEnd, &byte, 1, &n));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(plat::ReadFile(writeEnd, &byte, 1, &n));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    EXPECT_TRUE(sim::WrittenBytes(writeEnd).empty());
    ASSERT_TRUE(plat::ReadFile(readEnd, &byte, 1, &n)) << "the refused write took a byte";
    EXPECT_EQ(byte, 1);
    plat::CloseHandle(readEnd);
    plat::CloseHandle(writeEnd);
}

TEST_F(SimAccess, ProcessCannotBeBothDetachedAndGivenANewConsole) {
    constexpr uint32_t kDetachedProcess = 0x8, kCreateNewConsole = 0x10;
    std::u16string line = u"x.exe";
    plat::ProcessInformation info{};
    EXPECT_FALSE(plat::CreateProcessW(line.data(), false, kDetachedProcess | kCreateNewConsole, {}, &info));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter);
    EXPECT_TRUE(sim::Launches().empty());
    EXPECT_EQ(info.process, nullptr);
}

}  // namespace

#endif
