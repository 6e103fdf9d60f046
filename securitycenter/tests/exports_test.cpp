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
    EXPECT_EQ(get_(), m);
}

TEST_F(Exports, TheMutexIsTheGlobalOneWhereItCanBeMade) {
    Open();
    EXPECT_EQ(Logged("CreateMutexW Global\\QORWSC_Mutex initialOwner=0"), 1u);
    EXPECT_EQ(Logged("OpenMutexW"), 0u);
    EXPECT_EQ(Logged("CreateMutexW Local"), 0u);
}

// A global mutex made by a more privileged process: opened for waiting only.
TEST_F(Exports, AGlobalMutexThatRefusesFullAccessIsOpenedForSynchronize) {
    UseWindows(kSeven);
    sim::RestrictMutex(kGlobalMutex, plat::kSynchronize);
    ITarvWSCManager* m = Initialized();
    m->Uninitialize();
    EXPECT_EQ(Logged("OpenMutexW Global\\QORWSC_Mutex access=0x100000 inherit=0"), 1u);
    EXPECT_EQ(Logged("CreateMutexW Local"), 0u);
    // Waited on and released through that handle, once per step.
    EXPECT_EQ(Logged("WaitForSingleObject Global\\QORWSC_Mutex timeout=30000"), 2u);
    EXPECT_EQ(Logged("ReleaseMutex Global\\QORWSC_Mutex"), 2u);
    EXPECT_FALSE(sim::MutexOwned(kGlobalMutex));
}

TEST_F(Exports, AnotherFailureOfTheGlobalMutexFallsBackToTheLocalOne) {
    sim::FailCall("CreateMutexW Global\\QORWSC_Mutex", 1450);  // no system resources
    Open();
    EXPECT_EQ(Logged("OpenMutexW"), 0u);
    EXPECT_EQ(Logged("CreateMutexW Local\\QORWSC_Mutex initialOwner=0"), 1u);
    EXPECT_TRUE(sim::MutexExists(kLocalMutex));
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
