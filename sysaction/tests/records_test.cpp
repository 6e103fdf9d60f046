// Pipe records: golden bytes, Read of Write, cut and hostile input, and what a
// failing pipe receives.
#include "fixture.h"
#include "pipe_records.h"
#include "tarv/platform/file.h"
#include "tarv/sim/file.h"

namespace satest {
namespace {

class Records : public SysActionTest {
protected:
    static std::vector<uint8_t> Written(sa::VSSResult& record, uint32_t accept = 0xFFFFFFFFu, bool* ok = nullptr) {
        plat::Handle h = sim::WritablePipe(accept);
        bool written = record.Write(h);
        if (ok) *ok = written;
        std::vector<uint8_t> bytes = sim::WrittenBytes(h);
        plat::CloseHandle(h);
        return bytes;
    }
    template <class R>
    static bool ReadBack(const std::vector<uint8_t>& bytes, R* record, uint32_t chunk = 0xFFFFFFFFu) {
        plat::Handle h = sim::ReadablePipe(bytes, chunk);
        bool ok = record->Read(h);
        plat::CloseHandle(h);
        return ok;
    }
    static sa::VSSSnapshotResult Sample(const std::u16string& id, std::vector<std::u16string> devices,
                                        std::vector<std::u16string> volumes) {
        sa::VSSSnapshotResult r;
        r.success = 1;
        r.setId = id;
        r.snapshotDevices = std::move(devices);
        r.volumeDevices = std::move(volumes);
        return r;
    }
    static sa::VSSSnapshotListResult SampleList() {
        sa::VSSSnapshotListResult list;
        list.success = 1;
        list.entries.push_back(Sample(u"{A1A1A1A1-2222-3333-4444-555555555555}", {u"\\Device\\S1", u"\\Device\\S2"},
                                      {u"\\Device\\V2", u"\\Device\\V5"}));
        sa::VSSSnapshotResult failed;
        list.entries.push_back(failed);
        list.entries.push_back(Sample(u"x", {}, {u"\\Device\\V9"}));
        return list;
    }
};

void ExpectSame(const sa::VSSSnapshotResult& a, const sa::VSSSnapshotResult& b) {
    EXPECT_EQ(a.success, b.success);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.setId, b.setId);
    EXPECT_EQ(a.snapshotDevices, b.snapshotDevices);
    EXPECT_EQ(a.volumeDevices, b.volumeDevices);
}

TEST_F(Records, ResultBytes) {
    sa::VSSResult done;
    done.success = 1;
    done.error = 7;  // not on the pipe when done
    EXPECT_EQ(Written(done), Bytes({1}));
    sa::VSSResult failed;
    failed.error = -2;
    EXPECT_EQ(Written(failed), Bytes({0, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST_F(Records, SnapshotResultBytesJoinTheListsBetweenBars) {
    sa::VSSSnapshotResult one = Sample(u"{ID}", {u"\\Device\\S3"}, {u"\\Device\\V2"});
    std::u16string text = u"{ID}|\\Device\\S3|\\Device\\V2";
    EXPECT_EQ(text.size(), 4u + 2 + 10 + 10);
    EXPECT_EQ(Written(one), Cat({Bytes({1}), U32(26), Utf16(text)}));
    sa::VSSSnapshotResult empty;
    EXPECT_EQ(Written(empty), Bytes({0, 0, 0, 0, 0, 2, 0, 0, 0, '|', 0, '|', 0}));
}

TEST_F(Records, ListBytesAreTheHeaderCountAndEntries) {
    sa::VSSSnapshotListResult list;
    list.success = 1;
    list.entries.push_back(Sample(u"a", {u"b"}, {}));
    list.entries.push_back(sa::VSSSnapshotResult{});
    EXPECT_EQ(Written(list), Cat({Bytes({1}), U32(2), Bytes({1}), U32(4), Utf16(u"a|b|"), Bytes({0, 0, 0, 0, 0}),
                                  U32(2), Utf16(u"||")}));
}

TEST_F(Records, ReadOfWriteGivesTheSameRecordByteForByte) {
    sa::VSSSnapshotListResult list = SampleList();
    std::vector<uint8_t> bytes = Written(list);
    for (uint32_t chunk : {0xFFFFFFFFu, 1u, 3u}) {
        sa::VSSSnapshotListResult back;
        ASSERT_TRUE(ReadBack(bytes, &back, chunk)) << chunk;
        EXPECT_EQ(back.success, 1);
        ASSERT_EQ(back.entries.size(), list.entries.size());
        for (size_t i = 0; i < list.entries.size(); ++i) ExpectSame(back.entries[i], list.entries[i]);
        EXPECT_EQ(Written(back), bytes);
    }
    for (sa::VSSSnapshotResult one : {list.entries[0], list.entries[1], list.entries[2]}) {
        sa::VSSSnapshotResult back;
        std::vector<uint8_t> b = Written(one);
        ASSERT_TRUE(ReadBack(b, &back));
        ExpectSame(back, one);
        EXPECT_EQ(Written(back), b);
    }
    sa::VSSResult failed;
    failed.error = 0x12345678;
    sa::VSSResult back;
    ASSERT_TRUE(ReadBack(Written(failed), &back));
    EXPECT_EQ(back.success, 0);
    EXPECT_EQ(back.error, 0x12345678);
}

TEST_F(Records, EveryCutOfAListFailsToRead) {
    sa::VSSSnapshotListResult list = SampleList();
    std::vector<uint8_t> bytes = Written(list);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        sa::VSSSnapshotListResult back;
        EXPECT_FALSE(ReadBack(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), &back)) << cut;
    }
}

TEST_F(Records, LengthsAndCountsThePipeDoesNotBackFailWithoutAllocatingThem) {
    sa::VSSSnapshotResult entry;
    EXPECT_FALSE(ReadBack(Cat({Bytes({1}), U32(0xFFFFFFFFu), Utf16(u"abc")}), &entry));
    sa::VSSSnapshotListResult list;
    EXPECT_FALSE(ReadBack(Cat({Bytes({1}), U32(0xFFFFFFFFu), Bytes({1}), U32(2), Utf16(u"||")}), &list));
    EXPECT_LE(list.entries.size(), 1u);
}

TEST_F(Records, WriteStopsAtTheFirstFailedWrite) {
    sa::VSSSnapshotResult one = Sample(u"{ID}", {u"S"}, {u"V"});
    std::vector<uint8_t> full = Written(one);
    for (uint32_t accept = 0; accept < full.size(); ++accept) {
        bool ok = true;
        std::vector<uint8_t> got = Written(one, accept, &ok);
        EXPECT_FALSE(ok) << accept;
        EXPECT_EQ(got, std::vector<uint8_t>(full.begin(), full.begin() + accept));
    }
    // The list's answer is whether its count got through.
    sa::VSSSnapshotListResult list = SampleList();
    bool ok = false;
    Written(list, 5, &ok);
    EXPECT_TRUE(ok);
    Written(list, 4, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(Records, ReadSplitsAnEmptyPartIntoAnEmptyList) {
    sa::VSSSnapshotResult back;
    ASSERT_TRUE(ReadBack(Cat({Bytes({1}), U32(5), Utf16(u"id|;|")}), &back));
    EXPECT_EQ(back.setId, u"id");
    EXPECT_EQ(back.snapshotDevices, (std::vector<std::u16string>{u"", u""}));
    EXPECT_TRUE(back.volumeDevices.empty());
}

}  // namespace
}  // namespace satest
