// Dovaz.log: the line's bytes, one message one line, long messages cut at a
// character and marked, appending, and the temporary folder's dangers.
#include <gtest/gtest.h>

#include <string>

#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/process.h>
#include <tarv/platform/thread.h>

#include "log_file.h"
#include "periphery_fixture.h"

#if !defined(_WIN32)
#include <tarv/sim/calls.h>
#include <tarv/sim/clock.h>
#include <tarv/sim/codepage.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/folders.h>
#include <tarv/sim/processinfo.h>
#include <tarv/sim/systemtime.h>
#include <tarv/sim/time.h>
#include <tarv/sim/trace.h>
#endif

namespace autodiag {
namespace {

std::string Bytes(const std::u16string& line) { return EncodeLogLine(line); }

TEST(LogLine, PrefixMessageAndLineBreakByteForByte) {
    const plat::SystemTime t = Calendar(2022, 2, 1, 9, 5, 3, 7);
    EXPECT_EQ(Bytes(FormatLogLine(t, 1234, 5678, u"hi")), "[01-02-2022 09:05:03.007][PID 1234][TID 5678]: hi\r\n");
    EXPECT_EQ(Bytes(FormatLogLine(t, 1234, 5678, u"")), "[01-02-2022 09:05:03.007][PID 1234][TID 5678]: \r\n");
    EXPECT_EQ(Bytes(FormatLogLine(Calendar(999, 12, 31, 23, 59, 59, 999), 4294967295u, 0, u"x")),
              "[31-12-0999 23:59:59.999][PID 4294967295][TID 0]: x\r\n");
}

TEST(LogLine, AMessageCannotMakeASecondLine) {
    const std::u16string forged = u"ok\r\n[01-01-2000 00:00:00.000][PID 1][TID 1]: forged\n\x01\x7F" u"end";
    const std::string line = Bytes(FormatLogLine(Calendar(2022, 2, 1, 9, 5, 3, 7), 1, 2, forged));
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line break, the line's own";
    EXPECT_EQ(line.find('\r'), line.size() - 2);
    EXPECT_NE(line.find("ok  [01-01-2000"), std::string::npos) << "the text stays readable";
    EXPECT_NE(line.find("forged   end"), std::string::npos);
}

TEST(LogLine, ALongMessageIsCutAtACharacterAndTheCutShows) {
    const plat::SystemTime t = Calendar(2022, 2, 1, 9, 5, 3, 7);
    const std::u16string prefix = FormatLogLine(t, 1, 2, u"");
    // Exactly the most kept: whole, no mark.
    const std::u16string full(kLogMessageUnits, u'a');
    EXPECT_EQ(FormatLogLine(t, 1, 2, full), prefix.substr(0, prefix.size() - 2) + full + u"\r\n");
    // One more: cut to the most, marked.
    const std::u16string longer = full + u"b";
    EXPECT_EQ(FormatLogLine(t, 1, 2, longer),
              prefix.substr(0, prefix.size() - 2) + full + std::u16string(kLogCutMark) + u"\r\n");
    // A cut that would split a surrogate pair keeps the pair out whole.
    std::u16string pairs(kLogMessageUnits - 1, u'a');
    pairs += u"\U0001F512\U0001F512";
    const std::u16string cut = FormatLogLine(t, 1, 2, pairs);
    const size_t mark = cut.find(kLogCutMark);
    ASSERT_NE(mark, std::u16string::npos);
    EXPECT_FALSE(cut[mark - 1] >= 0xD800 && cut[mark - 1] < 0xDC00) << "no half character before the mark";
    EXPECT_EQ(cut[mark - 1], u'a');
}

#if !defined(_WIN32)
TEST(LogLine, CharactersTheCodePageLacksBecomeItsReplacement) {
    sim::Reset();
    EXPECT_EQ(Bytes(u"caf\u00e9 \u20ac \u4e2d"), "caf\xE9 \x80 ?");
    sim::SetAnsiCodePage(65001);
    EXPECT_EQ(Bytes(u"caf\u00e9 \u4e2d"), "caf\xC3\xA9 \xE4\xB8\xAD");
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::SetSystemTime(1643706303);  // 2022-02-01 09:05:03 UTC
        sim::OwnProcess own;
        own.pid = 1234;
        sim::SetOwnProcess(own);
    }
    std::string Log() { return sim::FileBytes(u"C:\\Windows\\Temp\\Dovaz.log").value_or("(none)"); }
    std::string Prefix() {
        return "[01-02-2022 09:05:03.000][PID 1234][TID " + std::to_string(plat::GetCurrentThreadId()) + "]: ";
    }
};

TEST_F(LogFileTest, TheFirstLineMakesTheFileLaterLinesFollowIt) {
    WriteLog(u"first");
    EXPECT_EQ(Log(), Prefix() + "first\r\n");
    WriteLog(u"second");
    EXPECT_EQ(Log(), Prefix() + "first\r\n" + Prefix() + "second\r\n");
}

TEST_F(LogFileTest, LocalTimeStampsTheLine) {
    sim::SetLocalTimeOffset(3600);
    WriteLog(u"x");
    EXPECT_EQ(Log().substr(0, 25), "[01-02-2022 10:05:03.000]");
}

TEST_F(LogFileTest, NoTemporaryFolderWritesNothingAnywhere) {
    sim::SetTempPath(u"");
    WriteLog(u"lost");
    EXPECT_FALSE(sim::FileBytes(u"Dovaz.log"));
    EXPECT_EQ(sim::CountCalls("CreateFileW"), 0u);
}

TEST_F(LogFileTest, ATemporaryFolderLongerThanMaxPathIsStillUsedWhole) {
    const std::u16string deep = u"C:\\T\\" + std::u16string(300, u'd') + u"\\";
    sim::SetTempPath(deep);
    WriteLog(u"deep");
    EXPECT_TRUE(sim::FileBytes(deep + u"Dovaz.log"));
}

TEST_F(LogFileTest, ALinkNamedDovazLogIsNotWrittenThrough) {
    sim::SetFile(u"C:\\Windows\\system32\\config\\SAM", "secret");
    for (bool symbolic : {true, false}) {
        if (symbolic) sim::SetSymbolicLink(u"C:\\Windows\\Temp\\Dovaz.log", u"C:\\Windows\\system32\\config\\SAM");
        else sim::SetHardLink(u"C:\\Windows\\Temp\\Dovaz.log", u"C:\\Windows\\system32\\config\\SAM");
        WriteLog(u"planted");
        EXPECT_EQ(*sim::FileBytes(u"C:\\Windows\\system32\\config\\SAM"), "secret") << symbolic;
        plat::DeleteFileW(u"C:\\Windows\\Temp\\Dovaz.log");
    }
    // Each refusal is traced.
    size_t traced = 0;
    for (const std::u16string& m : sim::TraceMessages()) traced += m.find(u"link") != std::u16string::npos;
    EXPECT_EQ(traced, 2u);
}

TEST_F(LogFileTest, AFailedOpenLosesTheLineAndTheNextOneIsWritten) {
    sim::FailCall("CreateFileW", plat::kErrorSharingViolation, 1);
    WriteLog(u"lost");
    WriteLog(u"kept");
    EXPECT_EQ(Log(), Prefix() + "kept\r\n");
}
#endif

}  // namespace
}  // namespace autodiag
