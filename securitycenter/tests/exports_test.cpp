// The three exports and the manager's life: the reference count, the one
// manager, its named mutex and the library's attach.
#include "fixture.h"

namespace wsctest {
namespace {

using Exports = WscTest;

TEST_F(Exports, AttachRegistersTheTraceProviderAndTellsBirqgpItsName) {
    EXPECT_TRUE(sim::TraceRegistered());
    EXPECT_GE(BIRQGP_Test_InitializeCalls(), 1u);
    EXPECT_EQ(std::u16string(BIRQGP_Test_LastModuleName()), u"QORWSC.dll");
    // Nothing else happens at load: no manager, no mutex.
    EXPECT_FALSE(sim::MutexExists(kGlobalMutex));
}

TEST_F(Exports, OnlyVersionOneIsAccepted) {
    for (int32_t version : {0, 2, -1, 0x10001}) EXPECT_EQ(init_(version), 0) << version;
    // The refused calls counted nothing: one Release after one Init ends the manager.
    ITarvWSCManager* m = Open();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(sim::MutexExists(kGlobalMutex));
    Close();
    EXPECT_FALSE(sim::MutexExists(kGlobalMutex));
}

TEST_F(Exports, TheManagerIsOneAndLivesUntilTheCountFallsToZero) {
    ITarvWSCManager* first = Open();
    ITarvWSCManager* second = Open();
    EXPECT_EQ(first, second);
    EXPECT_EQ(get_(), first);
    Close();
    EXPECT_TRUE(sim::MutexExists(kGlobalMutex)) << "one reference is left";
    Close();
    EXPECT_FALSE(sim::MutexExists(kGlobalMutex)) << "the manager ended and closed its mutex";
    EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks_) << "its memory went back to BIRQGP";
}

TEST_F(Exports, ReleasesTooManyAreForgottenByTheNextInit) {
    EXPECT_EQ(release_(), 1);
    EXPECT_EQ(release_(), 1);
    Open();
    EXPECT_TRUE(sim::MutexExists(kGlobalMutex));
    Close();  // the count was set to 1, not to -1
    EXPECT_FALSE(sim::MutexExists(kGlobalMutex));
}

TEST_F(Exports, TheManagerLivesOnBirqgpAndNoMemoryIsAskedAgainLater) {
    const uint32_t before = BIRQGP_Test_Allocations();
    EXPECT_EQ(init_(1), 1);
    ++opened_;
    BIRQGP_Test_FailAllocation(1);
    EXPECT_EQ(get_(), nullptr);
    EXPECT_FALSE(sim::MutexExists(kGlobalMutex));
    ITarvWSCManager* m = get_();
    EXPECT_NE(m, nullptr);
    EXPECT_GT(BIRQGP_Test_Allocations() - before, 1u);
    const uint32_t made = BIRQGP_Test_Allocations();
    EXPECT_EQ(get_(), m);
    EXPECT_EQ(BIRQGP_Test_Allocations(), made) << "a later call asks for memory";
}

// Which mutex the manager holds: the global one where it can be made; one
// that a more privileged process made and that refuses full access, opened
// for waiting only (or none when even that is refused); the local one after
// any other failure of the global one.
TEST_F(Exports, TheMutexRoads) {
    struct Row {
        const char* name;
        void (*arrange)();
        std::vector<std::string> calls;  // the mutex calls, in order
        const std::u16string* held;      // the mutex waited on, or none
    };
    const Row rows[] = {
        {"the global one", [] {}, {"CreateMutexW Global\\QORWSC_Mutex initialOwner=0"}, &kGlobalMutex},
        {"opened for waiting",
         [] { sim::RestrictMutex(kGlobalMutex, plat::kSynchronize); },
         {"CreateMutexW Global\\QORWSC_Mutex initialOwner=0",
          "OpenMutexW Global\\QORWSC_Mutex access=0x100000 inherit=0"},
         &kGlobalMutex},
        {"access denied, then not opened either",
         [] { sim::RestrictMutex(kGlobalMutex, 0); },
         {"CreateMutexW Global\\QORWSC_Mutex initialOwner=0",
          "OpenMutexW Global\\QORWSC_Mutex access=0x100000 inherit=0"},
         nullptr},
        {"the local one",
         [] { sim::FailCall("CreateMutexW Global\\QORWSC_Mutex", 1450); },  // no system resources
         {"CreateMutexW Global\\QORWSC_Mutex initialOwner=0", "CreateMutexW Local\\QORWSC_Mutex initialOwner=0"},
         &kLocalMutex},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        while (opened_ > 0) Close();
        sim::Reset();
        SetInstallFolder(kInstall);
        UseWindows(kSeven);
        row.arrange();
        ITarvWSCManager* m = Open();
        std::vector<std::string> calls;
        for (const std::string& line : sim::CallLog()) {
            if (line.find("MutexW ") != std::string::npos) calls.push_back(line);
        }
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(m->Initialize(), row.held ? kWscDone : kWscMutexNotObtained);
        m->Uninitialize();
        if (row.held) {
            EXPECT_EQ(Logged("WaitForSingleObject " + ToUtf8(*row.held) + " timeout=30000"), 2u)
                << "once per step";
            EXPECT_EQ(Logged("ReleaseMutex " + ToUtf8(*row.held)), 2u);
            EXPECT_FALSE(sim::MutexOwned(*row.held));
        } else {
            EXPECT_EQ(Logged("WaitForSingleObject"), 0u);
            EXPECT_EQ(Logged("CoInitialize"), 0u);
            EXPECT_TRUE(Traced(u"no mutex"));
        }
    }
}

// Without any mutex every step that needs it answers 9 and does nothing.
TEST_F(Exports, WithoutAMutexEveryStepUnderItAnswersNine) {
    UseWindows(kSeven);
    sim::FailCall("CreateMutexW", 1450);
    ITarvWSCManager* m = Open();
    EXPECT_EQ(m->Initialize(), kWscMutexNotObtained);
    Item av(kWscAntiVirus);
    WscProductItem* items[] = {av.get()};
    EXPECT_EQ(m->RegisterProducts(1, items), kWscMutexNotObtained);
    EXPECT_EQ(m->UpdateProducts(1, items), kWscMutexNotObtained);
    EXPECT_EQ(m->UnregisterProducts(1, items, kInstall.c_str()), kWscMutexNotObtained);
    EXPECT_EQ(m->QueryRegistered(1, items), kWscMutexNotObtained);
    EXPECT_EQ(m->RestoreDefault(), kWscMutexNotObtained);
    m->Uninitialize();
    EXPECT_EQ(Logged("CoInitialize"), 0u);
    EXPECT_EQ(Logged("IWbem"), 0u);
    EXPECT_TRUE(sim::Launches().empty());
    EXPECT_TRUE(Traced(u"mutex not obtained"));
}

}  // namespace
}  // namespace wsctest
