// The records the host reads by byte offset and hands back to be freed.
#include "../src/zelk.h"
#include "fixture.h"

namespace zt {
namespace {

template <class T>
T At(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

using RecordsTest = ZelkTest;

TEST_F(RecordsTest, ACountWhoseBytesWrapNeverReachesTheAllocator) {
    const size_t logged = AllocatorLogged();
    EXPECT_EQ(zelk::Calloc<zelk::SigFileEntry>(SIZE_MAX / sizeof(zelk::SigFileEntry) + 1), nullptr);
    EXPECT_EQ(zelk::Calloc<zelk::ConnectivityEntry>(SIZE_MAX), nullptr);
    EXPECT_EQ(std::string(ZUTALLOC_Test_Calls() + logged).find("Qcalloc"), std::string::npos);
}

TEST_F(RecordsTest, TheHostReadsEveryFieldAtItsOffset) {
    HealthyAgent();
    Config(0x4009079, Bool(true));
    const uint32_t kinds[] = {0x2001};
    const zelk::SystemTime dates[] = {{2024, 5, 3, 2, 1, 0, 0, 0}};
    ZelkUtil_Test_SetSigFiles(1, kinds, dates);
    Config(0x4004003, Ui4(uint32_t(kSigFileTime >> 32)));
    Config(0x4004002, Ui4(uint32_t(kSigFileTime)));
    Initialise();
    ProtectionStatus* r = nullptr;
    ASSERT_EQ(Status(&r), 0);
    const void* raw = r;
    EXPECT_STREQ(static_cast<const char*>(raw), "ZKC");
    EXPECT_STREQ(static_cast<const char*>(raw) + 256, "8.0.22.25");
    EXPECT_EQ(At<uint8_t>(raw, 276), 0);
    EXPECT_EQ(At<uint16_t>(raw, 278), 2024);
    EXPECT_EQ(At<uint32_t>(raw, 296), r->ProtectionCount);
    EXPECT_EQ(At<uint32_t>(raw, 296), 12u);
    EXPECT_STREQ(static_cast<const char*>(raw) + 304, "MUID-STANDIN-0001");
    EXPECT_EQ(At<uint32_t>(raw, 344), 1u);
    EXPECT_EQ(At<uint32_t>(raw, 368), 10u);
    EXPECT_EQ(At<uint8_t>(raw, 376), 1);
    for (size_t reserved : {277u, 294u, 295u, 377u, 378u, 379u}) EXPECT_EQ(At<uint8_t>(raw, reserved), 0) << reserved;
    // The pointer slots hold 32-bit addresses of the allocator's blocks.
    const uint32_t protections = At<uint32_t>(raw, 300);
    const uint32_t sigFiles = At<uint32_t>(raw, 348);
    const uint32_t extras = At<uint32_t>(raw, 352);
    const uint32_t status = At<uint32_t>(raw, 372);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(reinterpret_cast<void*>(uintptr_t(protections))), 17 * 16);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(reinterpret_cast<void*>(uintptr_t(extras))), 17 * 12);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(reinterpret_cast<void*>(uintptr_t(sigFiles))), 24);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(reinterpret_cast<void*>(uintptr_t(status))), 80);
    const void* file = reinterpret_cast<const void*>(uintptr_t(sigFiles));
    EXPECT_EQ(At<int32_t>(file, 0), 2);
    EXPECT_EQ(At<int32_t>(file, 4), 1);
    EXPECT_EQ(At<uint16_t>(file, 8), 2024);
    const void* entry = reinterpret_cast<const void*>(uintptr_t(protections));
    EXPECT_EQ(At<int32_t>(entry, 0), 2);
    EXPECT_EQ(At<int32_t>(entry, 4), 1);
    EXPECT_EQ(At<uint32_t>(entry, 8), 0x01010101u);  // installed, started, activated, coherent
    // A value block's bytes after its number are zeros, not what the heap held.
    for (int32_t id : {0x4000, 64}) {
        const zelk::ProtectionExtra* x = Extra(r, id);
        ASSERT_TRUE(x && x->Value) << id;
        for (size_t i = 4; i < 16; ++i) EXPECT_EQ(static_cast<const uint8_t*>(x->Value.get())[i], 0) << id << " " << i;
    }
}

TEST_F(RecordsTest, FreeingARecordFreesEveryValueBlockWhateverTheCount) {
    Initialise();
    // A record as a host might hand it back: blocks in slots 0, 5 and 16,
    // with a count that says nothing of them.
    auto* r = static_cast<ProtectionStatus*>(Qcalloc(1, sizeof(ProtectionStatus), 0));
    auto* entries = static_cast<zelk::ProtectionEntry*>(Qcalloc(17, sizeof(zelk::ProtectionEntry), 0));
    auto* extras = static_cast<zelk::ProtectionExtra*>(Qcalloc(17, sizeof(zelk::ProtectionExtra), 0));
    r->Protections.set(entries);
    r->ProtectionExtras.set(extras);
    r->ProtectionCount = 1;
    for (int slot : {0, 5, 16}) extras[slot].Value.set(Qmalloc(16, 0));
    r->SigFiles.set(static_cast<zelk::SigFileEntry*>(Qcalloc(2, 24, 0)));
    r->CommStats.set(static_cast<zelk::CommStatEntry*>(Qcalloc(1, 64, 0)));
    r->DataSearching.set(static_cast<zelk::DataSearchingInfo*>(Qcalloc(1, 1096, 0)));
    r->CommStatus.set(static_cast<zelk::CommStatusEntry*>(Qcalloc(10, 8, 0)));
    const int32_t before = ZUTALLOC_Test_LiveBlocks();
    EXPECT_EQ(host.freeProtectionStatus(r), 0);
    EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), before - 10);
    EXPECT_EQ(ZUTALLOC_Test_Faults(), 0u);

    // A record of zeros frees only itself.
    auto* empty = static_cast<ProtectionStatus*>(Qcalloc(1, sizeof(ProtectionStatus), 0));
    auto* connectivity = static_cast<zelk::ConnectivityStatus*>(Qcalloc(1, 8, 0));
    EXPECT_EQ(host.freeProtectionStatus(empty), 0);
    EXPECT_EQ(host.freeConnectivity(connectivity), 0);
    EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), before - 10);
}

}  // namespace
}  // namespace zt
