// The stand-in engine holds its callers to the contract: it reports what a
// plug-in leaks or releases too often, and does what its header promises.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <tarv/standins/engine_driver.h>

namespace {

using standin::EngineLog;

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        VEBSTAND_Reset();
        ZUTALLOC_Test_FailAllocation(0);
        blocks_ = ZUTALLOC_Test_LiveBlocks();
        faults_ = ZUTALLOC_Test_Faults();
    }
    void TearDown() override {
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "");
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks_);
    }

    TarvPluginFactory* NewFactory() {
        void* block = Qmalloc(sizeof(TarvPluginFactory), 0);
        EXPECT_EQ(TarvPluginFactory_Construct(block, nullptr), 0);
        return static_cast<TarvPluginFactory*>(block);
    }

    uint32_t faults_ = 0;

private:
    int32_t blocks_ = 0;
};

// The support object's reference goes to a successful GetFactory; a caller
// that keeps or drops it wrongly shows.
TEST_F(StandinTest, SupportReferenceFollowsGetFactory) {
    TarvPluginFactory* factory = NewFactory();
    CTarvPluginSupport* support = TarvPluginFactory_pluginSupport(factory);
    ASSERT_NE(support, nullptr);
    factory->Release();  // destroyed without GetFactory: the caller's reference is left
    EXPECT_EQ(std::string(VEBSTAND_Unbalanced()), "CTarvPluginSupport count 1\n");
    support->Release();
    EXPECT_STREQ(VEBSTAND_Faults(), "");

    factory = NewFactory();
    support = TarvPluginFactory_pluginSupport(factory);
    EXPECT_NE(TarvPluginFactory_GetFactory(factory), nullptr);
    support->Release();  // wrong: GetFactory took it over
    factory->Release();
    EXPECT_NE(std::string(VEBSTAND_Faults()).find("Release below zero of CTarvPluginSupport"),
              std::string::npos);
}

TEST_F(StandinTest, FailsOnlyTheArmedCall) {
    TarvPluginFactory* factory = NewFactory();
    VEBSTAND_FailCall("GetVersion", 2, 9);
    EXPECT_EQ(factory->GetVersion(), 0x00050101u);
    EXPECT_EQ(factory->GetVersion(), 9u);
    EXPECT_EQ(factory->GetVersion(), 0x00050101u);
    EXPECT_EQ(VEBSTAND_CallCount("GetVersion"), 3u);
    factory->Release();
}

TEST_F(StandinTest, CoordinatorSizeProtocolAndContextOwnership) {
    NCoordInterface* coordinator = nullptr;
    ASSERT_EQ(NCoordInterface_create(&coordinator, VEBSTAND_Manager(), 31), 0);
    ISample* sample = VEBSTAND_NewSample(5, true);
    void* context = nullptr;
    ASSERT_EQ(idata_getPtrData(sample, &context, SAMPLE_KEY_CONTEXT, nullptr), 0);
    auto* ctx = static_cast<TarvAnalysisContext*>(context);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    VEBSTAND_SetContextItem(sample, 0x10, five, 5);

    uint32_t size = 0;
    EXPECT_EQ(coordinator->GetValue(ctx, 0x10, nullptr, &size), kCoordMoreData);
    EXPECT_EQ(size, 5u);
    uint8_t buffer[8] = {};
    size = 4;
    EXPECT_EQ(coordinator->GetValue(ctx, 0x10, buffer, &size), kCoordMoreData);
    size = 8;
    EXPECT_EQ(coordinator->GetValue(ctx, 0x10, buffer, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(buffer, five, 5), 0);

    // A block handed over with its release function is the coordinator's only
    // when the write succeeds; it is freed when replaced or when the sample goes.
    void* first = Qmalloc(4, 0);
    VEBSTAND_FailCall("SetContextValue", 1, TARV_E_FAIL);
    EXPECT_EQ(coordinator->SetContextValue(ctx, 0x20, &first, sizeof first, &Qfree, 1), TARV_E_FAIL);
    EXPECT_EQ(coordinator->SetContextValue(ctx, 0x20, &first, sizeof first, &Qfree, 1), 0);
    void* second = Qmalloc(4, 0);
    EXPECT_EQ(coordinator->SetContextValue(ctx, 0x20, &second, sizeof second, &Qfree, 1), 0);
    sample->Release();
    coordinator->Release();
    EXPECT_EQ(ZUTALLOC_Test_Faults(), faults_) << "each block freed once";
}

TEST_F(StandinTest, ObjectsOnSamplesComeWithAReference) {
    NCoordInterface* coordinator = nullptr;
    NCoordInterface_create(&coordinator, VEBSTAND_Manager(), 31);
    ISample* sample = VEBSTAND_NewSample(5, true);
    void* context = nullptr;
    idata_getPtrData(sample, &context, SAMPLE_KEY_CONTEXT, nullptr);
    CAnalysisConfig* config = nullptr;
    ASSERT_EQ(CAnalysisConfig_Create(coordinator, static_cast<TarvAnalysisContext*>(context), &config),
              0);
    const uint32_t owner = 0x3077000;
    EXPECT_EQ(idata_storeTarvData(sample, config, SAMPLE_KEY_ANALYSIS, &owner), 0);
    void* got = nullptr;
    EXPECT_EQ(idata_getPtrData(sample, &got, SAMPLE_KEY_ANALYSIS, &owner), 0);
    EXPECT_EQ(got, static_cast<ITarvInterface*>(config));
    EXPECT_EQ(config->Release(), 2);  // the sample's and the reader's
    EXPECT_EQ(config->Release(), 1);
    // Unowned and owned values are apart.
    EXPECT_NE(idata_getPtrData(sample, &got, SAMPLE_KEY_ANALYSIS, nullptr), 0);
    sample->Release();  // gives back the sample's reference
    coordinator->Release();
}

TEST_F(StandinTest, AllocatorCountsFailsAndRefusesForeignBlocks) {
    VEBSTAND_Reset();
    ZUTALLOC_Test_FailAllocation(2);
    void* a = Qmalloc(8, 0);
    void* b = Qcalloc(2, 4, 0);
    char16_t* c = Qwcsdup(u"abc");
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::u16string(c), u"abc");
    int local = 0;
    Qfree(&local);  // not zutalloc's: counted, left alone
    EXPECT_EQ(ZUTALLOC_Test_Faults(), faults_ + 1);
    void* flagged = Qmalloc(4, 1);  // the pool asked is in the call log
    EXPECT_NE(flagged, nullptr);
    EXPECT_NE(std::string(ZUTALLOC_Test_Calls()).find("Qmalloc 4 1"), std::string::npos);
    Qfree(flagged);
    Qfree(a);
    Qfree(c);
}

}  // namespace
