// The stand-in allocator is the measure of every plug-in's balance: it must
// count, fail on request and refuse what it did not hand out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <tarv/standins/zutalloc_control.h>

namespace {

class ZutallocTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZUTALLOC_Test_Reset();
        before_ = ZUTALLOC_Test_LiveBlocks();
        bytesBefore_ = ZUTALLOC_Test_LiveBytes();
    }
    void TearDown() override { ZUTALLOC_Test_SetLean(false); }
    int32_t Live() const { return ZUTALLOC_Test_LiveBlocks() - before_; }
    int32_t before_ = 0;
    uint64_t bytesBefore_ = 0;
};

// What callers count on holds for guarded blocks and for the benchmarks'
// lean ones alike.
class ZutallocContractTest : public ZutallocTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ZutallocTest::SetUp();
        ZUTALLOC_Test_SetLean(GetParam());
    }
};
INSTANTIATE_TEST_SUITE_P(Blocks, ZutallocContractTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Lean" : "Guarded");
                         });

TEST_P(ZutallocContractTest, CountsBlocksAndBytesUntilFreed) {
    void* a = Qmalloc(16, 0);
    void* b = Qcalloc(17, 12, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Live(), 2);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(a), 16);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(b), 204);
    for (int i = 0; i < 204; ++i) ASSERT_EQ(static_cast<unsigned char*>(b)[i], 0) << i;
    Qfree(a);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(a), -1);
    Qfree(b);
    EXPECT_EQ(Live(), 0);
    EXPECT_EQ(ZUTALLOC_Test_Faults(), 0u);
    EXPECT_EQ(ZUTALLOC_Test_Allocations(), 2u);
}

TEST_P(ZutallocContractTest, FailsExactlyTheKthAllocation) {
    for (uint32_t k = 1; k <= 3; ++k) {
        ZUTALLOC_Test_FailAllocation(k);
        void* got[4];
        got[0] = Qmalloc(8, 0);
        got[1] = Qcalloc(1, 8, 0);
        got[2] = Qwcsdup(u"ab");
        got[3] = Qmalloc(8, 0);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i] == nullptr, i + 1 == k) << "k " << k << " call " << i;
            Qfree(got[i]);
        }
    }
    EXPECT_EQ(Live(), 0);
}

TEST_P(ZutallocContractTest, RefusesForeignAndDoubleFrees) {
    void* a = Qmalloc(4, 0);
    Qfree(a);
    Qfree(a);
    int local = 0;
    Qfree(&local);
    Qfree(nullptr);
    EXPECT_EQ(ZUTALLOC_Test_Faults(), 2u);
    // A pointer into a live block is no block of its own.
    auto* b = static_cast<char*>(Qmalloc(64, 0));
    Qfree(b + 16);
    EXPECT_EQ(ZUTALLOC_Test_Faults(), 3u);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(b), 64);
    Qfree(b);
    EXPECT_EQ(Live(), 0);
}

TEST_P(ZutallocContractTest, CountsPoolsAndRefusesAnyBeyondTheSecond) {
    Qfree(Qmalloc(8, 1));
    Qfree(Qcalloc(1, 8, 1));
    EXPECT_EQ(ZUTALLOC_Test_FlaggedAllocations(), 2u);
    EXPECT_EQ(ZUTALLOC_Test_Faults(), 0u);
    Qfree(Qmalloc(8, 2));
    EXPECT_EQ(ZUTALLOC_Test_Faults(), 1u);
}

TEST_P(ZutallocContractTest, CallocRefusesAProductBeyond32Bits) {
    EXPECT_EQ(Qcalloc(0x10000, 0x10001, 0), nullptr);
    EXPECT_EQ(Qcalloc(178956971, 24, 0), nullptr);
    EXPECT_EQ(Live(), 0);
}

TEST_P(ZutallocContractTest, DuplicatesWideTextWithItsTerminator) {
    char16_t* copy = Qwcsdup(u"Zelk");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"Zelk");
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(copy), 10);
    EXPECT_EQ(Qwcsdup(nullptr), nullptr);
    Qfree(copy);
}

TEST_F(ZutallocTest, LogsEveryCallWithItsArguments) {
    void* a = Qcalloc(1, 380, 0);
    void* b = Qmalloc(16, 1);
    Qfree(b);
    Qfree(a);
    EXPECT_EQ(std::string(ZUTALLOC_Test_Calls()), "Qcalloc 1 380 0\nQmalloc 16 1\nQfree\nQfree\n");
}

// Lean blocks come back for the next block of their class, zeroed where
// Qcalloc asks; a block freed in the other mode is freed alike.
TEST_F(ZutallocTest, LeanBlocksAreReusedAndEitherKindIsFreedInEitherMode) {
    ZUTALLOC_Test_SetLean(true);
    auto* a = static_cast<unsigned char*>(Qmalloc(40, 0));
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xEE, 40);
    Qfree(a);
    auto* b = static_cast<unsigned char*>(Qcalloc(3, 15, 0));  // 45 bytes: the same class
    EXPECT_EQ(b, a);
    for (int i = 0; i < 45; ++i) ASSERT_EQ(b[i], 0) << i;
    void* large = Qmalloc(70000, 0);  // beyond the classes: a block of its own
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(large), 70000);
    ZUTALLOC_Test_SetLean(false);
    void* guarded = Qmalloc(40, 0);
    Qfree(b);
    Qfree(large);
    ZUTALLOC_Test_SetLean(true);
    Qfree(guarded);
    EXPECT_EQ(Live(), 0);
    EXPECT_EQ(ZUTALLOC_Test_Faults(), 0u);
    EXPECT_EQ(ZUTALLOC_Test_LiveBytes(), bytesBefore_);
}

TEST_F(ZutallocTest, LeanBlocksAreNotLogged) {
    ZUTALLOC_Test_SetLean(true);
    Qfree(Qmalloc(16, 0));
    EXPECT_EQ(std::string(ZUTALLOC_Test_Calls()), "");
    EXPECT_EQ(ZUTALLOC_Test_Allocations(), 1u);
}

#if !defined(_WIN32)
TEST_P(ZutallocContractTest, BlocksLieBelowFourGiB) {
    for (uint32_t size : {1u, 380u, 4096u, 70000u}) {
        void* p = Qmalloc(size, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_LT(reinterpret_cast<uintptr_t>(p) + size, uintptr_t(1) << 32);
        Qfree(p);
    }
}

TEST_F(ZutallocTest, AWritePastABlockStopsTheProgram) {
    EXPECT_DEATH(
        {
            auto* p = static_cast<unsigned char*>(Qcalloc(1, 380, 0));
            std::memset(p, 1, 380 + 16);
        },
        "");
}
#endif

}  // namespace
