// The notifier and the shared technology part, linked in: what the engine
// cannot reach through the export (the notifier's list, the secondary view).
#include <gtest/gtest.h>

#include <vector>

#include <tarv/standins/engine_driver.h>

#include "memory_tech.h"
#include "plugin.h"

namespace {

using TarvPluginSupport::CCallbackNotify;

// A subscriber that records what it was told and answers a chosen code.
struct Recorder final : IConfigItemConcernedCallback {
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    TarvResult OnConfigItemChanged(TProfile profile, uint32_t item) override {
        heard->push_back(name + " " + std::to_string(profile) + " " + std::to_string(item));
        return answer;
    }
    std::vector<std::string>* heard;
    std::string name;
    TarvResult answer = 0;
};

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CCallbackNotify::Existing(), nullptr);
        blocks_ = ZUTALLOC_Test_LiveBlocks();
        VEBSTAND_Reset();
    }
    void TearDown() override {
        EXPECT_EQ(CCallbackNotify::Existing(), nullptr) << "a notifier outlived its references";
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks_);
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "");
        EXPECT_EQ(VEBPAL_Test_Balance(), 0);
    }
    std::vector<std::string> heard;

private:
    int32_t blocks_ = 0;
};

TEST_F(NotifierTest, FansOutInOrderOnceEachAndAnswersZero) {
    CCallbackNotify* n = CCallbackNotify::GetInstance();
    Recorder a{}, b{}, c{};
    a.heard = b.heard = c.heard = &heard;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    b.answer = TARV_E_FAIL;
    CCallbackNotify::Subscribe(&a, n);
    CCallbackNotify::Subscribe(&b, n);
    CCallbackNotify::Subscribe(&a, n);  // already there: one entry
    CCallbackNotify::Subscribe(&c, n);
    EXPECT_EQ(n->SubscriberCount(), 3u);
    EXPECT_EQ(n->OnConfigItemChanged(-2, 0x3017002), 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"a -2 50425858", "b -2 50425858", "c -2 50425858"}));

    CCallbackNotify::Unsubscribe(&b, n);
    CCallbackNotify::Unsubscribe(&b, n);  // absent: nothing happens
    heard.clear();
    n->OnConfigItemChanged(3, 7);
    EXPECT_EQ(heard, (std::vector<std::string>{"a 3 7", "c 3 7"}));
    CCallbackNotify::Unsubscribe(&a, n);
    CCallbackNotify::Unsubscribe(&c, n);
    EXPECT_EQ(n->Release(), 0);
}

TEST_F(NotifierTest, OneLiveNotifierUntilItsLastReference) {
    CCallbackNotify* first = CCallbackNotify::GetInstance();
    CCallbackNotify* again = CCallbackNotify::GetInstance();
    EXPECT_EQ(first, again);
    Recorder a{};
    a.heard = &heard;
    CCallbackNotify::Subscribe(&a, first);
    EXPECT_EQ(again->Release(), 1);
    EXPECT_EQ(first->Release(), 0);
    // The slot is empty: the next one is new and knows nobody.
    EXPECT_EQ(CCallbackNotify::Existing(), nullptr);
    CCallbackNotify* fresh = CCallbackNotify::GetInstance();
    EXPECT_EQ(fresh->SubscriberCount(), 0u);
    fresh->OnConfigItemChanged(0, 1);
    EXPECT_TRUE(heard.empty());
    fresh->Release();
}

TEST_F(NotifierTest, QueryInterfaceAnswersTheEngineCallbackIdentifiers) {
    CCallbackNotify* n = CCallbackNotify::GetInstance();
    struct Case {
        TarvIid iid;
        bool nullOut;
        TarvResult result;
    };
    const Case cases[] = {{IConfigItemConcernedCallback::kIid, false, 0},
                          {kIidEngineCallback, false, 0},
                          {ITarvInterface::kIid, false, TARV_E_NOINTERFACE},
                          {ISampleAnalyzer::kIid, false, TARV_E_NOINTERFACE},
                          {kIidEngineCallback, true, TARV_E_INVALIDARG}};
    for (const Case& c : cases) {
        void* out = nullptr;
        EXPECT_EQ(n->QueryInterface(c.iid, c.nullOut ? nullptr : &out), c.result);
        if (c.result == 0) {
            EXPECT_EQ(out, static_cast<IConfigItemConcernedCallback*>(n));
            EXPECT_EQ(n->Release(), 1);
        }
    }
    EXPECT_EQ(n->Release(), 0);
}

class TechnologyUnitTest : public NotifierTest {
protected:
    ITarvInterface* Create() {
        TInstanceType type = 0;
        ITarvInterface* object =
            vebmdt::CMemoryTech::Create(VEBSTAND_PluginManager(), VEBSTAND_Manager(), &type);
        EXPECT_EQ(type, 2u);
        return object;
    }
};

TEST_F(TechnologyUnitTest, BothViewsShareOneCount) {
    CCallbackNotify* n = CCallbackNotify::GetInstance();
    ITarvInterface* primary = Create();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(n->SubscriberCount(), 1u);
    auto* tech = static_cast<vebmdt::CMemoryTech*>(static_cast<ISampleAnalyzer*>(primary));
    IConfigItemConcernedCallback* secondary = tech;
    EXPECT_EQ(secondary->AddRef(), 2);
    EXPECT_EQ(primary->Release(), 1);
    void* out = nullptr;
    EXPECT_EQ(secondary->QueryInterface(ISampleAnalyzer::kIid, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(static_cast<ISampleAnalyzer*>(tech)));
    EXPECT_EQ(primary->Release(), 1);
    // The last reference through the secondary view ends it and leaves the list.
    EXPECT_EQ(secondary->Release(), 0);
    EXPECT_EQ(n->SubscriberCount(), 0u);
    n->Release();
}

// A failed creation leaves the notifier's list as it was and nothing counted.
TEST_F(TechnologyUnitTest, FailedCreationUndoesEveryStep) {
    CCallbackNotify* n = CCallbackNotify::GetInstance();
    VEBSTAND_FailCall("NCoordInterface_create", 1, TARV_E_BADDATA);
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(n->SubscriberCount(), 0u);

    // Each allocation of a creation, failing in turn.
    const uint32_t before = ZUTALLOC_Test_Allocations();
    ITarvInterface* object = Create();
    ASSERT_NE(object, nullptr);
    const uint32_t allocations = ZUTALLOC_Test_Allocations() - before;
    object->Release();
    ASSERT_GE(allocations, 2u);  // the object and its list node
    for (uint32_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        ZUTALLOC_Test_FailAllocation(k);
        EXPECT_EQ(Create(), nullptr);
        ZUTALLOC_Test_FailAllocation(0);
        EXPECT_EQ(n->SubscriberCount(), 0u);
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "");
        EXPECT_EQ(VEBPAL_Test_Balance(), 0);
    }
    n->Release();
}

// Destroyed after the notifier went: nothing to leave, nothing allocated.
TEST_F(TechnologyUnitTest, DestructionAfterTheNotifierAllocatesNothing) {
    ITarvInterface* object = Create();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(CCallbackNotify::Existing(), nullptr);  // its creation's reference went
    const uint32_t before = ZUTALLOC_Test_Allocations();
    ZUTALLOC_Test_FailAllocation(1);
    EXPECT_EQ(object->Release(), 0);
    ZUTALLOC_Test_FailAllocation(0);
    EXPECT_EQ(ZUTALLOC_Test_Allocations(), before);
}

TEST_F(TechnologyUnitTest, ResultCallbackWithoutRecord) {
    EXPECT_EQ(vebmdt::CMemoryTech::ResultCallback(nullptr, nullptr), TarvCode(0xC0000002u));
}

}  // namespace
