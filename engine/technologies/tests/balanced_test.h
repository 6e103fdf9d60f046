// A test that ends with the engine's allocator, objects and references back
// where it found them (for code of the plug-in linked into the test).
#pragma once

#include <gtest/gtest.h>

#include <tarv/standins/engine_events_control.h>

namespace vebmdt_test {

class BalancedTest : public ::testing::Test {
protected:
    void SetUp() override {
        VEBSTAND_Reset();
        ZUTALLOC_Test_FailAllocation(0);
        blocks_ = ZUTALLOC_Test_LiveBlocks();
        faults_ = ZUTALLOC_Test_Faults();
    }
    void TearDown() override {
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks_) << "blocks not given back";
        EXPECT_EQ(ZUTALLOC_Test_Faults(), faults_) << "bad frees or flags at zutalloc";
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "");
        EXPECT_STREQ(VEBSTAND_Faults(), "");
    }
    // Blocks of the engine's allocator alive since SetUp.
    int32_t Blocks() const { return ZUTALLOC_Test_LiveBlocks() - blocks_; }

private:
    int32_t blocks_ = 0;
    uint32_t faults_ = 0;
};

}  // namespace vebmdt_test
