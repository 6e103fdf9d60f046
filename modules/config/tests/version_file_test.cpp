// The version file: the documented cases, hostile files (long lines, no
// line end, NUL bytes, 10 MiB), the same answers as the whole-line regular
// expressions on every short line, and reading through the platform.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "version_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>

#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#endif

namespace ctrlcfg {
namespace {

constexpr uint32_t kVersion = 0x4009708u, kType = 0x4009709u, kNinst = 0x400970Au, kBranch = 0x400970Bu,
                   kBuildDate = 0x400970Cu, kCid = 0x400970Du, kInstaller = 0x400970Eu, kJov = 0x400970Fu,
                   kKovu = 0x4009714u;

using Values = std::map<uint32_t, std::string>;

Values AsMap(const std::vector<VersionValue>& values) {
    Values out;
    for (const VersionValue& v : values) {
        EXPECT_TRUE(out.emplace(v.id, v.value).second) << "id " << std::hex << v.id << " twice";
    }
    return out;
}

struct FileCase {
    const char* name;
    std::string text;
    Values expected;
};

std::vector<FileCase> DocumentedCases() {
    using namespace std::string_literals;
    return {
        {"lower-case section", "[version]\nVERSION=1.2\n", {{kVersion, "1.2"}}},
        {"spaces inside brackets", "[ VERSION ]\nVERSION=1\n", {}},
        {"section with trailing space is no section", "[VERSION]\nTYPE=a\n[MODULES] \nVERSION=2\n",
         {{kType, "a"}, {kVersion, "2"}}},
        {"section with comment is no section", "[VERSION]\n[MODULES] ;c\nTYPE=b\n", {{kType, "b"}}},
        {"first value wins, later section too", "[VERSION]\nVERSION=1\nVERSION=2\n[VERSION]\nVERSION=3\n",
         {{kVersion, "1"}}},
        {"spaces around = not taken", "[VERSION]\nBUILD_DATE = 10/06/2023\n", {}},
        {"space only after = taken with it", "[VERSION]\nBUILD_DATE= 10/06/2023 08:30:00\n",
         {{kBuildDate, " 10/06/2023 08:30:00"}}},
        {"leading space not taken", "[VERSION]\n VERSION=1\n", {}},
        {"empty value stored", "[VERSION]\nCID=\n", {{kCid, ""}}},
        {"key case-blind", "[VERSION]\nversion=1\nBuIlD_dAtE=x\n", {{kVersion, "1"}, {kBuildDate, "x"}}},
        {"comment part of the value", "[VERSION]\nBRANCH=main ; note\n", {{kBranch, "main ; note"}}},
        {"modules key under version", "[VERSION]\nJOV=1\n[MODULES]\nJOV=2\nKOVUPLATFORM=3\nINSTALLER=4\n",
         {{kJov, "2"}, {kKovu, "3"}, {kInstaller, "4"}}},
        {"version key under modules", "[MODULES]\nVERSION=1\n", {}},
        {"lines before the first section", "VERSION=0\nTYPE=0\n[VERSION]\nNINST=5\n", {{kNinst, "5"}}},
        {"other sections", "[OTHER]\nVERSION=9\n[VERSION]\nVERSION=1\n", {{kVersion, "1"}}},
        {"CRLF ends lines", "[VERSION]\r\nVERSION=1\r\nTYPE=t\r\n", {{kVersion, "1"}, {kType, "t"}}},
        {"LF only", "[VERSION]\nVERSION=1\nTYPE=t", {{kVersion, "1"}, {kType, "t"}}},
        {"CR only is one line", "[VERSION]\rVERSION=1\rTYPE=t\r", {}},
        {"CR inside a value", "[VERSION]\nVERSION=1\r2\nTYPE=t\n", {{kType, "t"}}},
        {"CR before CRLF", "[VERSION]\nVERSION=1\r\r\nTYPE=t\n", {{kType, "t"}}},
        {"no section at all", "VERSION=1\nTYPE=2\n", {}},
        {"empty file", "", {}},
        {"NUL bytes are bytes", "[VERSION]\nVERSION=a\0b\n[VER\0]\nTYPE=x\n"s, {{kVersion, "a\0b"s}}},
        {"key without =", "[VERSION]\nVERSION\nVERSIONS=1\n", {}},
        {"empty brackets", "[VERSION]\n[]\nVERSION=1\n", {}},
        {"bracket inside", "[VER]SION]\nVERSION=1\n", {}},
        {"value with = and brackets", "[VERSION]\nCID==[x]=\n", {{kCid, "=[x]="}}},
        {"non-ASCII bytes unchanged", "[versi\xC3\xB3n]\nVERSION=1\n[VERSION]\nTYPE=\xE9\xFF\n",
         {{kType, "\xE9\xFF"}}},
    };
}

TEST(VersionFile, DocumentedCases) {
    for (const FileCase& c : DocumentedCases()) {
        EXPECT_EQ(AsMap(ParseVersionFile(c.text)), c.expected) << c.name;
    }
}

TEST(VersionFile, ValuesComeInTheOrderFound) {
    const auto values = ParseVersionFile("[MODULES]\nJOV=j\n[VERSION]\nCID=c\nVERSION=v\n");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].id, kJov);
    EXPECT_EQ(values[1].id, kCid);
    EXPECT_EQ(values[2].id, kVersion);
}

TEST(VersionFile, PiecesOfAnySizeGiveTheSameValues) {
    for (const FileCase& c : DocumentedCases()) {
        for (size_t piece : {1u, 2u, 3u, 7u}) {
            VersionFileParser parser;
            for (size_t at = 0; at < c.text.size(); at += piece) {
                parser.Feed(std::string_view(c.text).substr(at, piece));
            }
            parser.Finish();
            EXPECT_EQ(AsMap(parser.Values()), c.expected) << c.name << " in pieces of " << piece;
        }
    }
}

// The patterns as the file's format defines them, for lines short enough
// for the regular-expression engine.
Values ByRegex(const std::string& text) {
    const std::regex section(R"(^\[([^\]]*)\]$)", std::regex::ECMAScript | std::regex::icase);
    const struct {
        const char* section;
        const char* pattern;
        uint32_t id;
    } keys[] = {
        {"VERSION", "VERSION=(.*)", kVersion}, {"VERSION", "TYPE=(.*)", kType},
        {"VERSION", "NINST=(.*)", kNinst},     {"VERSION", "BRANCH=(.*)", kBranch},
        {"VERSION", "BUILD_DATE=(.*)", kBuildDate}, {"VERSION", "CID=(.*)", kCid},
        {"MODULES", "INSTALLER=(.*)", kInstaller},  {"MODULES", "JOV=(.*)", kJov},
        {"MODULES", "KOVUPLATFORM=(.*)", kKovu},
    };
    Values out;
    std::string current;
    std::string normalized;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalized.push_back(text[i]);
    }
    size_t start = 0;
    while (start < normalized.size()) {
        size_t end = normalized.find('\n', start);
        if (end == std::string::npos) end = normalized.size();
        const std::string line = normalized.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (std::regex_match(line, m, section)) {
            current = m[1];
            for (char& ch : current) ch = ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch;
            continue;
        }
        for (const auto& k : keys) {
            if (out.count(k.id) || current != k.section) continue;
            if (std::regex_match(line, m, std::regex(k.pattern, std::regex::ECMAScript | std::regex::icase))) {
                out[k.id] = m[1];
                break;
            }
        }
    }
    return out;
}

TEST(VersionFile, AnswersAsTheRegularExpressionsDoOnRandomShortLines) {
    std::mt19937 rng(20230610);
    const std::string junk[] = {"[", "]", "=", " ", "\r", "x", "1", "\xE9", std::string(1, '\0'), ";", "\t"};
    const std::string names[] = {"VERSION", "version", "MODULES", "Modules", "TYPE", "CID", "JOV", "Jov",
                                 "BUILD_DATE", "KOVUPLATFORM", "INSTALLER", "NINST", "BRANCH", "OTHER", ""};
    const std::string ends[] = {"\n", "\r\n", "\r", "\n\r"};
    auto pick = [&](const auto& from) { return from[rng() % std::size(from)]; };
    auto noise = [&] {
        std::string out;
        for (int i = int(rng() % 4); i > 0; --i) out += pick(junk);
        return out;
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int line = int(rng() % 8); line > 0; --line) {
            switch (rng() % 4) {
                case 0: text += "[" + (rng() % 3 ? pick(names) : noise() + pick(names) + noise()) + "]"; break;
                case 1: text += pick(names) + "=" + noise() + pick(names) + noise(); break;
                case 2: text += noise() + pick(names) + noise(); break;
                default: text += pick(names) + noise(); break;
            }
            if (rng() % 3) text += noise().substr(0, 1);
            text += pick(ends);
        }
        ASSERT_EQ(AsMap(ParseVersionFile(text)), ByRegex(text)) << "file: " << text;
    }
}

TEST(VersionFile, LongLinesNeedNoStack) {
    // The host's threads may have 1 MiB of stack; a recursive match of a
    // long line needs far more. Here a thread with 256 KiB parses lines of
    // up to 4 MiB.
    std::string file = "[VERSION]\nVERSION=" + std::string(4 << 20, 'v') + "\nTYPE=" + std::string(10 << 10, 't') +
                       "\nBRANCH=" + std::string(1 << 20, 'b') + "\rnot\n" + std::string(1 << 20, '[') + "\n";
    Values got;
    auto run = [&] { got = AsMap(ParseVersionFile(file)); };
#if defined(_WIN32)
    struct Thread {
        static DWORD WINAPI Main(void* p) {
            (*static_cast<decltype(run)*>(p))();
            return 0;
        }
    };
    HANDLE t = ::CreateThread(nullptr, 256 * 1024, &Thread::Main, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(t, nullptr);
    ::WaitForSingleObject(t, INFINITE);
    ::CloseHandle(t);
#else
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* p) -> void* {
                      (*static_cast<decltype(run)*>(p))();
                      return nullptr;
                  },
                  &run),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
#endif
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[kVersion].size(), size_t(4 << 20));
    EXPECT_EQ(got[kType], std::string(10 << 10, 't'));
}

TEST(VersionFile, ALineWithNoEndAndATenMebibyteFile) {
    std::string file = "[VERSION]\n";
    while (file.size() < (10u << 20)) file += "X=" + std::string(1000, 'x') + "\r\n";
    file += "CID=last";  // no line end
    const Values got = AsMap(ParseVersionFile(file));
    EXPECT_EQ(got, (Values{{kCid, "last"}}));
}

// ---- reading through the platform ----------------------------------------------

class VersionFileRead : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        folder_ = reinterpret_cast<const char16_t*>(temp);
        folder_ += u"tarv-version-file";
        ::CreateDirectoryW(reinterpret_cast<const wchar_t*>(folder_.c_str()), nullptr);
#else
        sim::Reset();
        folder_ = u"C:\\Program Files\\Tarv";
        sim::AddDirectory(folder_);
#endif
    }
    void TearDown() override {
#if defined(_WIN32)
        ::DeleteFileW(reinterpret_cast<const wchar_t*>((folder_ + u"\\VERSION.INI").c_str()));
        ::RemoveDirectoryW(reinterpret_cast<const wchar_t*>(folder_.c_str()));
#endif
    }
    void Put(const std::string& bytes) {
        const std::u16string path = folder_ + u"\\VERSION.INI";
#if defined(_WIN32)
        HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
        ::CloseHandle(h);
#else
        sim::SetFile(path, bytes);
#endif
    }
    std::u16string folder_;
};

TEST_F(VersionFileRead, ReadsTheFileInTheFolderWithOrWithoutItsSeparator) {
    std::string big = "[VERSION]\r\nVERSION=10.2\r\n" + std::string(200000, ';') + "\r\n[MODULES]\r\nJOV=7\r\n";
    Put(big);
    const Values want{{kVersion, "10.2"}, {kJov, "7"}};
    EXPECT_EQ(AsMap(ReadVersionFile(folder_ + u"\\")), want);
    EXPECT_EQ(AsMap(ReadVersionFile(folder_)), want) << "the separator is put in";
    EXPECT_TRUE(ReadVersionFile(folder_ + u"\\missing").empty());
}

#if !defined(_WIN32)
TEST_F(VersionFileRead, OpensSharedAndGivesNothingWhenItCannotOpen) {
    Put("[VERSION]\nVERSION=1\n");
    EXPECT_EQ(ReadVersionFile(folder_).size(), 1u);
    EXPECT_EQ(sim::CountCalls("CreateFileW C:\\Program Files\\Tarv\\VERSION.INI access=0x80000000 share=0x7"), 1u);
    sim::FailCall("CreateFileW", 5 /* access denied */);
    EXPECT_TRUE(ReadVersionFile(folder_).empty());
}
#endif

}  // namespace
}  // namespace ctrlcfg
