// ProductDiagnostic.json: the bytes against a golden file written from the
// file's line table, texts that must not break or forge the JSON, the times,
// the status numbers, where the file goes and how it is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <tarv/framework/collections.h>
#include <tarv/framework/values.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sync.h>
#include <tarv/testing/await.h>

#include "periphery_fixture.h"
#include "setup_key.h"
#include "report_file.h"
#include "report_text.h"

#if defined(TARV_HAVE_NLOHMANN_JSON)
#include <nlohmann/json.hpp>
#endif
#if !defined(_WIN32)
#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/folders.h>
#include <tarv/sim/registry.h>
#endif

namespace autodiag_test {
// The array is declared without a bound, so sizeof cannot give its length here and the size comes
// as a second symbol. Both need extern, because a const at namespace scope would otherwise have
// internal linkage.
extern const unsigned char kGoldenReport[];
extern const size_t kGoldenReportSize;
}  // namespace autodiag_test

namespace autodiag {
namespace {

// Turns an item id into the row shared by kReportModules and ReportContent::errorIds, by a linear
// search.
size_t ModuleIndex(uint32_t item) {
    for (size_t i = 0; i < kReportModules.size(); ++i)
        if (kReportModules[i].item == item) return i;
    // ADD_FAILURE marks the test as failed but does not return, so an unknown item goes on with
    // row 0 and the later comparisons run on the wrong row. Read this message first when several
    // fail together.
    ADD_FAILURE() << "no module row for item " << item;
    return 0;
}

// The golden file's content: every optional line present, antivirus in
// order (1), firewall at 48 (2), data encryption at 10 (3).
ReportContent GoldenContent() {
    ReportContent c;
    // The clock is part of the content, so ReportText can be compared byte for byte with a fixed
    // file.
    c.now = Calendar(2019, 11, 25, 17, 3, 45);
    c.productName = u"Vorna Endpoint Security";
    // The accented letter makes the golden file cover the step from UTF-16 to UTF-8: U+00E9 must
    // come out as the two bytes C3 A9.
    c.productVersion = u"7.4.1 Caf\u00e9";
    // High word 1 and low word 0 are 2^32 ticks of 100 ns, about 429.5 seconds, so the line reads
    // 1601-01-01T00:07:09Z.
    c.updated = TimeFromFileTime(1, 0);
    c.lastScan = TimeFromUnixSeconds(0);
    // Item 5 is the antivirus row, 11 the firewall and 26 data encryption. The values are error
    // ids, not the numbers printed: 48 is printed as status 2 and 10 as status 3.
    c.errorIds[ModuleIndex(5)] = 1;
    c.errorIds[ModuleIndex(11)] = 48;
    c.errorIds[ModuleIndex(26)] = 10;
    return c;
}

std::string Golden() {
    // Built from pointer and size, so the bytes need no terminating NUL.
    return std::string(reinterpret_cast<const char*>(autodiag_test::kGoldenReport),
                       autodiag_test::kGoldenReportSize);
}

TEST(ReportText, MatchesTheGoldenFileByteForByte) {
    const std::string text = ReportText(GoldenContent());
    // The sizes are asserted first, so a missing or added line ends the test here with two numbers
    // instead of a dump of both texts.
    ASSERT_EQ(text.size(), Golden().size());
    EXPECT_EQ(text, Golden());
    EXPECT_EQ(text.substr(text.size() - 5), "}\r\n\r\n") << "two line breaks end the file";
}

TEST(ReportText, OptionalLinesAreLeftOutWhenTheirReadsFail) {
    ReportContent c = GoldenContent();
    // An empty optional stands for a value that could not be read; the whole line must go, not
    // just its value.
    c.updated.reset();
    c.lastScan.reset();
    const std::string text = ReportText(c);
    EXPECT_EQ(text.find("update_datetime"), std::string::npos);
    EXPECT_EQ(text.find("lastscan_datetime"), std::string::npos);
    // The rest stands as in the golden file, line for line.
    std::string golden = Golden();
    // The keys carry their leading tab, so the erasure starts at the beginning of the line.
    for (const char* key : {"\t\"update_datetime\"", "\t\"lastscan_datetime\""}) {
        const size_t at = golden.find(key);
        ASSERT_NE(at, std::string::npos);
        // The count runs from the tab through the line's own CR LF: the position of the break,
        // plus 2 for its two characters, minus the start. With one character less, a stray line
        // feed would stay and the comparison below would fail.
        golden.erase(at, golden.find("\r\n", at) + 2 - at);
    }
    EXPECT_EQ(text, golden);
}

// Checks the mapping from error id to status on its own, then once through the text. In the table
// only id 1 gives status 1, the other ids give 0, 2 or 3, and negative ids give 0 like the ids
// without a class.
TEST(ReportText, StatusNumbersFollowTheErrorClasses) {
    struct Row {
        int32_t errorId;
        int status;
    };
    const Row rows[] = {
        {0, 0},  {1, 1},  {2, 0},  {8, 0},  {9, 2},  {10, 3}, {11, 2}, {12, 3}, {21, 2},
        {22, 3}, {25, 2}, {26, 3}, {27, 2}, {28, 3}, {29, 2}, {30, 3}, {31, 2}, {32, 3},
        {33, 2}, {34, 3}, {35, 0}, {36, 2}, {37, 3}, {38, 3}, {39, 2}, {40, 3}, {41, 3},
        {42, 0}, {43, 0}, {44, 3}, {45, 2}, {46, 3}, {47, 3}, {48, 2}, {49, 2}, {50, 3},
        {51, 2}, {52, 2}, {53, 3}, {54, 2}, {55, 3}, {56, 0}, {58, 0}, {-1, 0}, {-9, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(ReportStatus(row.errorId), row.status) << "error id " << row.errorId;
    // And as the file writes it, in the row of its module.
    ReportContent c = GoldenContent();
    // Item 20 is the web protection row, and error 55 maps to 3 in the table above.
    c.errorIds[ModuleIndex(20)] = 55;
    // The pattern has no comma after the closing brace, so it also requires web_protection to be
    // the last row of its object; a module added after it breaks this check.
    EXPECT_NE(ReportText(c).find("\"web_protection\": {\r\n\t\t\t\"status\": 3\r\n\t\t}\r\n"), std::string::npos);
}

TEST(ReportText, TimesAreUtcWithAnUnpaddedYear) {
    EXPECT_EQ(FormatUtcTime(Calendar(2019, 11, 25, 17, 3, 45)), "2019-11-25T17:03:45Z");
    // The year is printed as it is, 987 and not 0987, while month, day and the time parts are
    // padded to two digits.
    EXPECT_EQ(FormatUtcTime(Calendar(987, 1, 2, 3, 4, 5)), "987-01-02T03:04:05Z");
    // High word 1, low word 0: 2^32 hundred-nanosecond steps after 1601.
    ASSERT_TRUE(TimeFromFileTime(1, 0));
    // 4294967296 ticks are 429.4967296 seconds, or 7 minutes 9 seconds; the fraction is dropped,
    // not rounded up.
    EXPECT_EQ(FormatUtcTime(*TimeFromFileTime(1, 0)), "1601-01-01T00:07:09Z");
    EXPECT_FALSE(TimeFromFileTime(0x80000000u, 0)) << "a file time with the top bit set is refused";
    ASSERT_TRUE(TimeFromUnixSeconds(0));
    EXPECT_EQ(FormatUtcTime(*TimeFromUnixSeconds(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FormatUtcTime(*TimeFromUnixSeconds(1574701425)), "2019-11-25T17:03:45Z");
    // 11644473600 seconds lie between the start of 1601 and the start of 1970, so this is file
    // time 0, the earliest second that is accepted. One second less is refused in the next test.
    EXPECT_EQ(FormatUtcTime(*TimeFromUnixSeconds(-11644473600)), "1601-01-01T00:00:00Z");
}

TEST(ReportText, ScanSecondsOutsideAFileTimeGiveNoTime) {
    // The limits of the conversion. 922337203685 seconds alone are 9223372036850000000 ticks,
    // still just under 2^63; the shift from 1970 to 1601 is what takes them over. INT64_MAX cannot
    // even take that shift without signed overflow, so the range has to be checked before the
    // arithmetic.
    for (int64_t seconds : {int64_t{-11644473601}, int64_t{-20000000000}, INT64_MAX, INT64_MIN,
                            int64_t{922337203685} /* beyond 2^63 ticks */}) {
        EXPECT_FALSE(TimeFromUnixSeconds(seconds)) << seconds;
    }
}

// Texts a configuration may hold, and what a JSON reader must read back.
struct Hostile {
    // Names the case in failure messages, since the texts themselves are hard to read there.
    const char* what;
    std::u16string text;
    // What a parser must give back after unescaping, not the escaped form in the file.
    std::string utf8;
};
// Some literals are split because a hex escape takes in as many hex digits as follow: \x01
// directly before b would be read as one longer escape, and \xA9 before the c of "curit" likewise.
// The lock sign lies outside the basic plane, so it is a surrogate pair in UTF-16 and four bytes
// in UTF-8. The surrogate without its partner has no UTF-8 form and must become U+FFFD, the bytes
// EF BF BD.
const Hostile kHostile[] = {
    {"quotes and a forged field", u"x\", \"antivirus\": {\"status\": 1}, \"y\": \"",
     "x\", \"antivirus\": {\"status\": 1}, \"y\": \""},
    {"backslashes", u"C:\\Vorna\\", "C:\\Vorna\\"},
    {"control characters", u"a\x01" u"b\tc\r\nd\x1F", "a\x01" "b\tc\r\nd\x1F"},
    {"non-ASCII", u"Vorna S\u00e9curit\u00e9 \u20ac \U0001F512", "Vorna S\xC3\xA9" "curit\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x92"},
    {"a lone surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xEF\xBF\xBD" "b"},
};

TEST(ReportText, ConfigurationTextsAreEscapedSoNothingBreaksOrIsForged) {
    for (const Hostile& h : kHostile) {
        ReportContent c = GoldenContent();
        // Both configured texts get the same content, so the name and the version are each shown
        // to be escaped.
        c.productName = h.text;
        c.productVersion = h.text;
        const std::string text = ReportText(c);
        // One line per field: no raw line break nor quote leaves the string.
        std::string expectedName;
        // The expected text comes from the same helper the module uses, so the search below only
        // proves that the escaped string stands in its line. That the escaping is right follows
        // from the character check and, where the JSON library is present, from parsing the text
        // back.
        AppendJsonString(expectedName, h.text);
        EXPECT_NE(text.find("\t\"product_name\": " + expectedName + ",\r\n"), std::string::npos) << h.what;
        // JSON forbids raw control characters inside a string; one left here would also break the
        // rule of one line per field.
        EXPECT_EQ(expectedName.find_first_of("\r\n\x01\x1F"), std::string::npos) << h.what;
#if defined(TARV_HAVE_NLOHMANN_JSON)
        const nlohmann::json parsed = nlohmann::json::parse(text);
        EXPECT_EQ(parsed.at("product_name").get<std::string>(), h.utf8) << h.what;
        EXPECT_EQ(parsed.at("product_version").get<std::string>(), h.utf8) << h.what;
        // Six is the count of top-level fields with both optional times present. The first hostile
        // text tries to add an "antivirus" field of its own at this level, which would raise the
        // count.
        EXPECT_EQ(parsed.size(), 6u) << h.what << ": no field was added";
        EXPECT_FALSE(parsed.contains("antivirus")) << h.what;
        // The real antivirus row is still in its place, with the status GoldenContent gave it.
        EXPECT_EQ(parsed.at("protection_status").at("antivirus").at("status").get<int>(), 1) << h.what;
#endif
    }
}

#if defined(TARV_HAVE_NLOHMANN_JSON)
TEST(ReportText, AJsonReaderSeesTheValuesInTheirOrder) {
    // The ordered variant keeps keys as they appear in the text; plain nlohmann::json sorts them
    // and would hide a wrong order.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(ReportText(GoldenContent()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"diagnostic_datetime", "product_name", "product_version",
                                              "update_datetime", "lastscan_datetime", "protection_status"}));
    EXPECT_EQ(parsed.at("product_version").get<std::string>(), "7.4.1 Caf\xC3\xA9");
    const auto& status = parsed.at("protection_status");
    // Asserted before the loop, because i indexes kReportModules and would run past its end if the
    // file had more rows than the table.
    ASSERT_EQ(status.size(), kReportModules.size());
    size_t i = 0;
    for (const auto& [key, value] : status.items()) {
        EXPECT_EQ(key, kReportModules[i].key);
        EXPECT_EQ(value.size(), 1u);
        ++i;
    }
    EXPECT_EQ(status.at("firewall").at("status").get<int>(), 2);
    EXPECT_EQ(status.at("data_encryption").at("status").get<int>(), 3);
    // GoldenContent sets no error id for mail, so this shows what an untouched row prints.
    EXPECT_EQ(status.at("mail").at("status").get<int>(), 0);
}
#endif

// ---- where the file goes, and its replacement --------------------------------

class ReportFileTest : public ::testing::Test {
protected:
    // Off Windows each test starts from a reset simulation; on Windows the real common folder is
    // used, so files of an earlier run have to be removed first. An ASSERT that fails here keeps
    // the test body from running.
    void SetUp() override {
#if !defined(_WIN32)
        sim::Reset();
#endif
        char16_t folder[plat::kMaxPath] = {};
        ASSERT_GE(plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, folder), 0);
        folder_ = folder;
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        // Results are ignored, since it is normal for either file to be absent. The ".new" name is
        // the one ReplaceFileWhole writes beside its target, so both have to go.
        for (const std::u16string& p : {Path(), Path() + u".new"}) plat::DeleteFileW(p.c_str());
    }
    std::u16string Path() const { return folder_ + u"\\ProductDiagnostic.json"; }
    // Gives "(none)" for a file that cannot be opened, so that a missing file and an empty one
    // differ in a comparison. It shares reading, writing and deletion, so the helper itself does
    // not refuse a later move.
    std::string Read(const std::u16string& path) {
        plat::ScopedHandle h(plat::CreateFileW(path.c_str(), plat::kGenericRead,
                                               plat::kFileShareRead | plat::kFileShareWrite | plat::kFileShareDelete,
                                               plat::kOpenExisting, 0));
        if (!h) return "(none)";
        std::string out;
        char buffer[256];
        uint32_t n = 0;
        while (plat::ReadFile(h.get(), buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
        return out;
    }
    std::u16string folder_;
};

TEST_F(ReportFileTest, TheFileIsReplacedWholeAndNothingIsLeftBeside) {
    // 3000 bytes first, then 5: if the old file were merely overwritten from its start, 2995 old
    // bytes would remain after "short".
    ASSERT_TRUE(ReplaceFileWhole(Path(), std::string(3000, 'a')));
    ASSERT_TRUE(ReplaceFileWhole(Path(), "short"));
    EXPECT_EQ(Read(Path()), "short") << "no tail of the longer file stays";
    // Invalid attributes mean that no file of that name exists, so the intermediate file is gone.
    EXPECT_EQ(plat::GetFileAttributesW((Path() + u".new").c_str()), plat::kInvalidFileAttributes);
}

TEST_F(ReportFileTest, AFileLeftBesideByAnEarlierWriteIsReplacedNotAppendedTo) {
    {
        // The inner scope closes this handle before the replacement. It is opened with no sharing
        // at all, so while it was open the ".new" file could not be opened again.
        plat::ScopedHandle h(plat::CreateFileW((Path() + u".new").c_str(), plat::kGenericWrite, 0,
                                               plat::kCreateAlways, 0));
        uint32_t n = 0;
        // 27 is the length of the text without its NUL. It is longer than "new", so appending or a
        // missing truncation would show.
        ASSERT_TRUE(plat::WriteFile(h.get(), "stale bytes that are longer", 27, &n));
    }
    ASSERT_TRUE(ReplaceFileWhole(Path(), "new"));
    EXPECT_EQ(Read(Path()), "new");
}

// A reader that holds the file without delete sharing refuses the move: the
// file is then written in place, for that reader to see; a reader that
// refuses writing too keeps the old file.
TEST_F(ReportFileTest, AReaderHoldingTheFileWithoutDeleteSharingGetsItWrittenInPlace) {
    ASSERT_TRUE(ReplaceFileWhole(Path(), "the old report, longer than the new"));
    {
        // Leaves out delete sharing, which is what makes the move onto this name fail, but still
        // shares writing, so the content can be changed under the open handle.
        plat::ScopedHandle reader(plat::CreateFileW(Path().c_str(), plat::kGenericRead,
                                                    plat::kFileShareRead | plat::kFileShareWrite,
                                                    plat::kOpenExisting, 0));
        ASSERT_TRUE(reader);
        ASSERT_TRUE(ReplaceFileWhole(Path(), "new")) << "the write was lost to the reader";
        char buffer[64] = {};
        uint32_t n = 0;
        // The handle was opened before the write and has not read yet, so it stands at offset 0 of
        // the same file. Getting exactly three bytes shows that the file was rewritten and cut to
        // its new length.
        ASSERT_TRUE(plat::ReadFile(reader.get(), buffer, sizeof buffer, &n));
        EXPECT_EQ(std::string(buffer, n), "new") << "the reader sees the new file, with no old tail";
    }
    EXPECT_EQ(Read(Path()), "new");
    EXPECT_EQ(plat::GetFileAttributesW((Path() + u".new").c_str()), plat::kInvalidFileAttributes);
    {
        // Now only reading is shared, so both the move and the write in place are refused. The
        // call must report failure, keep the content and still remove its ".new" file.
        plat::ScopedHandle reader(plat::CreateFileW(Path().c_str(), plat::kGenericRead, plat::kFileShareRead,
                                                    plat::kOpenExisting, 0));
        ASSERT_TRUE(reader);
        EXPECT_FALSE(ReplaceFileWhole(Path(), "newer"));
    }
    EXPECT_EQ(Read(Path()), "new");
    EXPECT_EQ(plat::GetFileAttributesW((Path() + u".new").c_str()), plat::kInvalidFileAttributes);
}

#if !defined(_WIN32)
TEST_F(ReportFileTest, PathFollowsTheSetupsCompanyName) {
    // One state of the registry value and the path it must give. With set false no value is
    // written, and type and company play no part.
    struct Case {
        const char* what;
        bool set;
        uint32_t type;
        std::u16string company;
        std::u16string expected;
    };
    const Case cases[] = {
        {"company", true, plat::kRegSz, u"Acme", u"C:\\ProgramData\\Acme\\QZLogs\\ProductDiagnostic.json"},
        {"no value", false, plat::kRegSz, u"", u"C:\\ProgramData\\ProductDiagnostic.json"},
        {"empty value", true, plat::kRegSz, u"", u"C:\\ProgramData\\ProductDiagnostic.json"},
        {"a number, not a text", true, plat::kRegDword, u"AB", u"C:\\ProgramData\\ProductDiagnostic.json"},
    };
    for (const Case& c : cases) {
        // Resets for each case, or the company of the first row would still be there for the "no
        // value" row.
        sim::Reset();
        if (c.set) {
            std::vector<uint8_t> bytes;
            // Writes the units low byte first, as the registry holds UTF-16, with a two-byte NUL
            // after them: 'A' becomes 41 00. The same bytes are stored under the number type in
            // the last row, so only the type tells it from a text.
            for (char16_t u : c.company) bytes.insert(bytes.end(), {uint8_t(u), uint8_t(u >> 8)});
            bytes.insert(bytes.end(), {0, 0});
            sim::SetRegValue(true, u"SOFTWARE\\Vorna Software\\Setup", u"InitialCompanyName", c.type, bytes);
        }
        const std::optional<std::u16string> path = ReportFilePath();
        ASSERT_TRUE(path) << c.what;
        EXPECT_EQ(*path, c.expected) << c.what;
    }
    // Only the 32-bit view is read.
    sim::Reset();
    // The value is put in the other view, where it must have no effect: the path stays the one
    // without a company.
    sim::SetRegString(false, u"SOFTWARE\\Vorna Software\\Setup", u"InitialCompanyName", u"Native", true);
    EXPECT_EQ(*ReportFilePath(), u"C:\\ProgramData\\ProductDiagnostic.json");
}

// A registry text need not end in a NUL. 260 units fill the buffer completely and all of them must
// appear in the path, with nothing read behind them; 261 do not fit, and the name is then dropped
// rather than cut short.
TEST_F(ReportFileTest, ACompanyNameOfAFullBufferWithoutTerminatorIsReadWithinIt) {
    sim::SetRegString(true, u"SOFTWARE\\Vorna Software\\Setup", u"InitialCompanyName",
                      std::u16string(260, u'c'), false);
    EXPECT_EQ(*ReportFilePath(), u"C:\\ProgramData\\" + std::u16string(260, u'c') + u"\\QZLogs\\ProductDiagnostic.json");
    sim::SetRegString(true, u"SOFTWARE\\Vorna Software\\Setup", u"InitialCompanyName",
                      std::u16string(261, u'c'), false);
    EXPECT_EQ(*ReportFilePath(), u"C:\\ProgramData\\ProductDiagnostic.json") << "longer than the buffer: no company";
}

TEST_F(ReportFileTest, NoCommonFolderMeansNoPathAndNoFileAnywhere) {
    sim::SetKnownFolder(plat::kCsidlCommonAppData, u"");
    // The result is an empty optional, not a relative or substitute path, so a caller has to test
    // it before use.
    EXPECT_FALSE(ReportFilePath());
}

TEST_F(ReportFileTest, AMissingFolderWritesNothingAndKeepsTheOldFile) {
    sim::SetFile(Path(), "old");
    // The subfolders do not exist, and ReplaceFileWhole does not create them but returns false.
    EXPECT_FALSE(ReplaceFileWhole(folder_ + u"\\Acme\\QZLogs\\ProductDiagnostic.json", "new"));
    EXPECT_TRUE(sim::FilesIn(folder_ + u"\\Acme\\QZLogs").empty());
    EXPECT_EQ(Read(Path()), "old");
}

TEST_F(ReportFileTest, ALinkAtTheFileOrBesideItIsReplacedAndWhatItNamesIsLeft) {
    // Four rounds: a link at the target or at the ".new" name, each symbolic and hard. At ".new"
    // the risk is writing the new content through the link, at the target it is the replacement
    // itself.
    for (const std::u16string& at : {Path(), Path() + u".new"}) {
        for (bool symbolic : {true, false}) {
            // Written anew in each round, so a change made in one round cannot carry over to the
            // next.
            sim::SetFile(u"C:\\Windows\\system32\\victim.dll", "victim");
            if (symbolic) sim::SetSymbolicLink(at, u"C:\\Windows\\system32\\victim.dll");
            else sim::SetHardLink(at, u"C:\\Windows\\system32\\victim.dll");
            ASSERT_TRUE(ReplaceFileWhole(Path(), "report"));
            EXPECT_EQ(*sim::FileBytes(u"C:\\Windows\\system32\\victim.dll"), "victim");
            EXPECT_EQ(Read(Path()), "report");
            // The name must now be a plain file; reading "report" through a link that still stood
            // there would pass the check above it.
            EXPECT_FALSE(sim::IsLink(Path()));
            Clean();
        }
    }
}

// The write in place opens the name as it stands: a link there (planted
// where a reader refused the move) is never written through.
TEST_F(ReportFileTest, AWriteInPlaceNeverGoesThroughALink) {
    for (bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic" : "hard");
        sim::SetFile(u"C:\\Windows\\system32\\victim.dll", "victim");
        if (symbolic) sim::SetSymbolicLink(Path(), u"C:\\Windows\\system32\\victim.dll");
        else sim::SetHardLink(Path(), u"C:\\Windows\\system32\\victim.dll");
        // A sharing violation is the refusal that leads to the write in place, so this reaches
        // that path without an actual reader.
        sim::FailCall("MoveFileExW", plat::kErrorSharingViolation, 1);
        // Giving up is the right result here: the caller learns that nothing was written, the link
        // stays as it was and the ".new" file is removed.
        EXPECT_FALSE(ReplaceFileWhole(Path(), "report"));
        EXPECT_EQ(*sim::FileBytes(u"C:\\Windows\\system32\\victim.dll"), "victim");
        EXPECT_TRUE(sim::IsLink(Path()));
        EXPECT_FALSE(sim::FileBytes(Path() + u".new"));
        Clean();
    }
}

TEST_F(ReportFileTest, AFolderThatIsAJunctionIsNotWrittenInto) {
    // The folder itself is a reparse point, so even a correct file name would end up in another
    // place. The call must fail before it creates the file or its ".new" neighbour.
    sim::SetFolderReparsePoint(u"C:\\ProgramData\\Acme\\QZLogs");
    EXPECT_FALSE(ReplaceFileWhole(u"C:\\ProgramData\\Acme\\QZLogs\\ProductDiagnostic.json", "report"));
    EXPECT_TRUE(sim::FilesIn(u"C:\\ProgramData\\Acme\\QZLogs").empty());
}

TEST_F(ReportFileTest, AFailedMoveLeavesTheOldFileAndNothingBeside) {
    sim::SetFile(Path(), "old");
    // Any error but a refusal by a reader must not lead to writing in place, since that would risk
    // the old file without need.
    constexpr uint32_t kErrorNotSameDevice = 17;
    sim::FailCall("MoveFileExW", kErrorNotSameDevice, 1);
    EXPECT_FALSE(ReplaceFileWhole(Path(), "new")) << "no reader refused it: nothing in place";
    EXPECT_EQ(Read(Path()), "old");
    EXPECT_FALSE(sim::FileBytes(Path() + u".new"));
    // The move asks for replacement and write-through.
    bool asked = false;
    // The failed call is logged too. The flags stand last in its line: 9 is
    // MOVEFILE_REPLACE_EXISTING (1) plus MOVEFILE_WRITE_THROUGH (8). With several moves in the
    // log, the last one decides.
    for (const std::string& line : sim::CallLog())
        if (line.rfind("MoveFileExW", 0) == 0) asked = line.substr(line.size() - 2) == " 9";
    EXPECT_TRUE(asked);
}
#endif

}  // namespace
}  // namespace autodiag

// ---- the file as the manager writes it -------------------------------------------

namespace autodiag {
namespace {

// Runs the report through a published manager, so the statuses come from its store and the texts
// and times from the host's configuration, instead of from a ReportContent filled by hand.
class ReportThroughManagerTest : public ManagerTest {
protected:
    void SetUp() override {
        // Must come first: off Windows the base resets the simulation, which would undo settings
        // made before it.
        ManagerTest::SetUp();
        char16_t folder[plat::kMaxPath] = {};
        ASSERT_GE(plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, folder), 0);
        path_ = std::u16string(folder) + u"\\ProductDiagnostic.json";
        plat::DeleteFileW(path_.c_str());
        // Without a company name the report goes directly into the common folder, which is the
        // path computed above.
        RemoveCompanyName();
        host.PutValue(0, kCfgProductName, new CSimpleSerializable<std::u16string>(u"Vorna \"X\"\r\n"));
        // Item 5 is in group 1 and item 11 in group 3. The statuses can be stored only after this,
        // since Stored looks up the item's group in the published manager's catalog.
        Publish(CatalogText({{5, {{9, u"40"}}}, {11, {{48, u"20"}}}}, {{1, {5}}, {3, {11}}}, {5, 11}));
        // Error 1 is printed as status 1 for antivirus, and 48 as status 2 for the firewall; the
        // tests below search for these numbers.
        Stored(5, 1);
        Stored(11, 48);
    }
    void TearDown() override {
        plat::DeleteFileW(path_.c_str());
        ManagerTest::TearDown();
    }
    // Unlike Read above, a file that cannot be opened gives an empty string. The handle is tested
    // in the loop condition, so nothing is read without one.
    std::string File() {
        plat::ScopedHandle h(plat::CreateFileW(path_.c_str(), plat::kGenericRead,
                                               plat::kFileShareRead | plat::kFileShareWrite | plat::kFileShareDelete,
                                               plat::kOpenExisting, 0));
        std::string out;
        char buffer[512];
        uint32_t n = 0;
        while (h && plat::ReadFile(h.get(), buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
        return out;
    }
    std::u16string path_;
};

TEST_F(ReportThroughManagerTest, TheStoredStatusesAndTheConfigurationAsTheyAreRead) {
    WriteDiagnosticFile(*manager);
    std::string text = File();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("\t\"product_name\": \"Vorna \\\"X\\\"\\r\\n\",\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t\"product_version\": \"\",\r\n"), std::string::npos) << "unreadable: empty";
    EXPECT_EQ(text.find("update_datetime"), std::string::npos) << "no value is no time";
    EXPECT_EQ(text.find("lastscan_datetime"), std::string::npos);
    EXPECT_NE(text.find("\"antivirus\": {\r\n\t\t\t\"status\": 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"firewall\": {\r\n\t\t\t\"status\": 2\r\n"), std::string::npos);
    // Both halves of the update time, and a scan time of 8 bytes of type 8.
    host.PutValue(0, kCfgLastUpdateHigh, new CSimpleSerializable<uint32_t>(1));
    host.PutValue(0, kCfgLastUpdateLow, new CSimpleSerializable<uint32_t>(0));
    {
        auto* scan = static_cast<CTarvSerializableMap*>(CTarvSerializableMap::CreateInstance());
        TarvSerializableInPlace<CBasicSerializable> key(u"Timestamp");
        TarvSerializableInPlace<CBasicSerializable> seconds;
        const int64_t value = 1574701425;
        // The seconds are copied in as eight raw bytes and the type is set by hand, because the
        // reader checks both size and type.
        std::memcpy(seconds.AllocateData(8), &value, 8);
        seconds.SetType(8);
        scan->Set(&key, &seconds);
        host.PutValue(0, kCfgLastScanTime, scan);
    }
    WriteDiagnosticFile(*manager);
    text = File();
    EXPECT_NE(text.find("\t\"update_datetime\": \"1601-01-01T00:07:09Z\",\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t\"lastscan_datetime\": \"2019-11-25T17:03:45Z\",\r\n"), std::string::npos);
    // A scan time of another type or size is no time.
    {
        auto* scan = static_cast<CTarvSerializableMap*>(CTarvSerializableMap::CreateInstance());
        TarvSerializableInPlace<CBasicSerializable> key(u"Timestamp");
        // A 32-bit zero takes the place of the good value. Were it accepted, the file would show
        // 1970-01-01; instead the line disappears, which also shows that each write reads the
        // configuration again.
        TarvSerializableInPlace<CBasicSerializable> seconds(static_cast<int32_t>(0));
        scan->Set(&key, &seconds);
        host.PutValue(0, kCfgLastScanTime, scan);
    }
    WriteDiagnosticFile(*manager);
    EXPECT_EQ(File().find("lastscan_datetime"), std::string::npos);
#if defined(TARV_HAVE_NLOHMANN_JSON)
    const nlohmann::json parsed = nlohmann::json::parse(File());
    EXPECT_EQ(parsed.at("product_name").get<std::string>(), "Vorna \"X\"\r\n");
#endif
}

// The module's one lock order: a writer of the file takes the main lock
// before its own and holds it from its reads to its write; the check cycle
// holds the main lock when it writes. So a cycle inside the main lock and a
// command's write on another thread both end. (The thread-sanitized build
// reports the inversion of any run that takes the two locks both ways.)
TEST_F(ReportThroughManagerTest, AWriterTakesTheMainLockFirstSoACycleAndACommandBothEnd) {
    // The host's name for the first configuration read of a write. Holding that call stops the
    // writer at a known point, in the middle of its reads.
    const std::string firstRead = "Transport.Query 0 0x400905D";
    host.HoldCalls(firstRead);
    std::atomic<bool> written{false};
    std::atomic<bool> cycled{false};
    // The function undoes both holds used below, so threads stopped in them can be let go if the
    // test ends early. The two flags are declared before this object and so outlive it, as the
    // threads write to them.
    tarv_testing::Threads threads([&] {
        host.HoldCalls(firstRead, false);
        host.ReleaseHeldCalls();
        host.BlockChecks(5, false);
        host.ReleaseChecks();
    });
    threads.Start([&] {
        WriteDiagnosticFile(*manager);
        written = true;
    });
    TARV_AWAIT(host.HeldCalls() == 1, "the writer's first read");
    // A critical section can be entered again by the thread that owns it, so the probe has to come
    // from this thread and not from the writer. Failing to enter means another thread holds the
    // lock.
    const bool mainFree = plat::TryEnterCriticalSection(manager->MainLock());
    if (mainFree) plat::LeaveCriticalSection(manager->MainLock());
    EXPECT_FALSE(mainFree) << "the writer reads the configuration without the main lock";
    host.HoldCalls(firstRead, false);
    host.ReleaseHeldCalls();
    TARV_AWAIT(written, "the writer's end");
    threads.Join();
    // The check above does not stop the test by itself.
    if (HasFailure()) return;  // in the other order the cycle below would never end

    // The cycle inside the main lock, held in its check of item 5, then the
    // command's write; the check let go.
    written = false;
    // The check will report error 9 for item 5, which prints as status 2; the setup stored status
    // 1, so the change is visible in the file.
    host.SetCheckAnswers(5, {{1, 9, 0}});
    host.BlockChecks(5, true);
    threads.Start([&] {
        manager->DoDiagnostic();
        cycled = true;
    });
    TARV_AWAIT(host.BlockedChecks() == 1, "the cycle's check of item 5");
    // Started only once the cycle is known to be inside its check with the main lock held, so the
    // two really compete for the locks.
    threads.Start([&] {
        WriteDiagnosticFile(*manager);  // what the command "UpdateDiagnosticFile" runs
        written = true;
    });
    host.BlockChecks(5, false);
    host.ReleaseChecks();
    // Waits for a limited time instead of joining at once, so that a deadlock is reported with a
    // message before Join.
    EXPECT_TRUE(tarv_testing::Await([&] { return cycled && written; }))
        << "the cycle and the command's write waited for each other";
    threads.Join();
    EXPECT_NE(File().find("\"antivirus\": {\r\n\t\t\t\"status\": 2\r\n"), std::string::npos)
        << "the last write shows the cycle's change";
}

#if defined(_WIN32)
// On a real file system: writers on two threads and a reader between them;
// every read finds one whole file, never a mix of two.
TEST_F(ReportThroughManagerTest, ConcurrentWritersNeverLeaveATornFile) {
    std::atomic<bool> done{false};
    std::thread writers[2];
    for (std::thread& t : writers) {
        t = std::thread([&] {
            for (int i = 0; i < 40; ++i) WriteDiagnosticFile(*manager);
        });
    }
    // File shares deletion as well, so this reader does not itself refuse the writers' moves.
    std::thread reader([&] {
        while (!done) {
            const std::string text = File();
            if (text.empty()) continue;  // between a writer's rename attempts
            // The opening brace and the closing line breaks are checked together: a file cut short
            // lacks the end, and one with a longer old tail would not stop at the right place.
            EXPECT_EQ(text.rfind("{\r\n", 0), 0u);
            EXPECT_EQ(text.substr(text.size() - 5), "}\r\n\r\n");
        }
    });
    for (std::thread& t : writers) t.join();
    // Set only after both writers have joined, so the reader keeps running through all 80 writes.
    done = true;
    reader.join();
    EXPECT_EQ(plat::GetFileAttributesW((path_ + u".new").c_str()), plat::kInvalidFileAttributes);
}
#endif

}  // namespace
}  // namespace autodiag
