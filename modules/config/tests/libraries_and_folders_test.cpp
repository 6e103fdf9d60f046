// The run-time libraries (holds, loading by full path, every entry point
// required) and the product's folders from its setup keys. The folder cases
// run against the simulated registry natively and the real one under Wine.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <tarv/platform/folders.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>

#include "product_folders.h"
#include "runtime_libraries.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <tarv/sim/calls.h>
#include <tarv/sim/folders.h>
#include <tarv/sim/module.h>
#include <tarv/sim/registry.h>
#endif

namespace ctrlcfg {
namespace {

constexpr char16_t kProductKey[] = u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";
constexpr char16_t kCompanyKey[] = u"SOFTWARE\\Vorna Software\\Setup";

// ---- registry values, in the 32-bit view ----------------------------------------

void PutValue(const char16_t* key, const char16_t* name, uint32_t type, const std::vector<uint8_t>& data) {
#if defined(_WIN32)
    plat::ScopedRegKey k;
    ASSERT_EQ(plat::RegCreateKeyExW(plat::kHkeyLocalMachine, key, 0, plat::kKeyWrite | plat::kKeyWow64_32Key,
                                    k.receive(), nullptr),
              0u);
    ASSERT_EQ(plat::RegSetValueExW(k.get(), name, type, data.data(), uint32_t(data.size())), 0u);
#else
    sim::SetRegValue(true, key, name, type, data);
#endif
}
std::vector<uint8_t> Units(const std::u16string& text, bool terminator = true) {
    std::vector<uint8_t> out;
    for (char16_t c : text) out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8)});
    if (terminator) out.insert(out.end(), {0, 0});
    return out;
}
void PutText(const char16_t* key, const char16_t* name, const std::u16string& text) {
    PutValue(key, name, plat::kRegSz, Units(text));
}
void RemoveKeys() {
#if defined(_WIN32)
    for (const char16_t* key : {kProductKey, kCompanyKey}) {
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(
                                                (std::u16string(u"SOFTWARE\\Wow6432Node") + (key + 8)).c_str()));
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(key));
    }
#else
    sim::Reset();
#endif
}

std::u16string CommonFolder() {
    char16_t common[plat::kMaxPath] = {};
    EXPECT_EQ(plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, common), 0);
    return common;
}

class Folders : public ::testing::Test {
protected:
    void SetUp() override { RemoveKeys(); }
    void TearDown() override { RemoveKeys(); }
};

TEST_F(Folders, InstallFolderFromThePathValue) {
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> data;
        bool found;
        std::u16string folder;
    };
    const std::u16string longest(259, u'p');
    const Case cases[] = {
        {"text", plat::kRegSz, Units(u"C:\\Program Files\\Tarv\\"), true, u"C:\\Program Files\\Tarv\\"},
        {"not expanded", plat::kRegExpandSz, Units(u"%ProgramFiles%\\Tarv\\"), true, u"%ProgramFiles%\\Tarv\\"},
        {"no terminator", plat::kRegSz, Units(u"C:\\T\\", false), true, u"C:\\T\\"},
        {"259 units", plat::kRegSz, Units(longest), true, longest},
        {"260 units", plat::kRegSz, Units(longest + u"q"), false, u""},
        {"260 units, no terminator", plat::kRegSz, Units(longest + u"q", false), false, u""},
        {"a number", plat::kRegDword, {1, 0, 0, 0}, false, u""},
        {"bytes", plat::kRegBinary, Units(u"C:\\T\\"), false, u""},
        {"empty text", plat::kRegSz, Units(u""), true, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutValue(kProductKey, u"Path", c.type, c.data);
        char16_t buffer[kInstallFolderUnits];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        ASSERT_EQ(GetInstallFolder(buffer), c.found);
        if (c.found) {
            EXPECT_EQ(std::u16string(buffer), c.folder);
        }
    }
    RemoveKeys();
    char16_t buffer[kInstallFolderUnits];
    EXPECT_FALSE(GetInstallFolder(buffer)) << "no key";
    PutText(kProductKey, u"Other", u"x");
    EXPECT_FALSE(GetInstallFolder(buffer)) << "no value";
#if !defined(_WIN32)
    sim::SetRegString(false, kProductKey, u"Path", u"C:\\64\\");
    EXPECT_FALSE(GetInstallFolder(buffer)) << "the 64-bit view is not read";
    EXPECT_EQ(sim::CountCalls("RegOpenKeyExW SOFTWARE\\Vorna Security\\Tarv Av\\Setup access=0x20219"), 3u);
#endif
}

TEST_F(Folders, DataFolderStepByStep) {
    const std::u16string common = CommonFolder();
    struct Case {
        const char* what;
        bool company, product;
        bool found;
        std::u16string folder;
    };
    const Case cases[] = {
        {"no key", false, false, false, common},
        {"company only", true, false, false, common + u"\\Vorna"},
        {"complete", true, true, true, common + u"\\Vorna\\Tarv \u00C9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveKeys();
        if (c.company) PutText(kCompanyKey, u"InitialCompanyName", u"Vorna");
        if (c.product) PutText(kCompanyKey, u"InitialProductName", u"Tarv \u00C9");
        if (!c.company && c.product) PutText(kCompanyKey, u"Other", u"x");
        char16_t wide[512] = {};
        EXPECT_EQ(GetDataFolder(wide, 512), c.found);
        EXPECT_EQ(std::u16string(wide), c.folder);
        char narrow[kNarrowFolderBytes] = {};
        EXPECT_EQ(GetDataFolderAnsi(narrow), c.found);
        std::u16string asWide;
        for (const char* p = narrow; *p; ++p) asWide.push_back(char16_t(uint8_t(*p)));  // code page 1252
        EXPECT_EQ(asWide, c.folder) << "the narrow form is the same path";
    }
}

TEST_F(Folders, DataFolderNamesThatAreNoTextOrTooLong) {
    const std::u16string common = CommonFolder();
    char16_t wide[512];
    // A name that is no text counts as missing.
    PutValue(kCompanyKey, u"InitialCompanyName", plat::kRegDword, {1, 0, 0, 0});
    EXPECT_FALSE(GetDataFolder(wide, 512));
    EXPECT_EQ(std::u16string(wide), common);
    // A long name: the path is cut at the capacity, and that is not
    // reported.
    PutText(kCompanyKey, u"InitialCompanyName", std::u16string(250, u'c'));
    PutText(kCompanyKey, u"InitialProductName", u"p");
    char16_t small[260];
    EXPECT_TRUE(GetDataFolder(small, 260));
    EXPECT_EQ(std::u16string(small), (common + u"\\" + std::u16string(250, u'c')).substr(0, 259));
    EXPECT_TRUE(GetDataFolder(wide, 512));
    EXPECT_EQ(std::u16string(wide), common + u"\\" + std::u16string(250, u'c') + u"\\p");
#if !defined(_WIN32)
    // A name of 260 units without a terminator fills the 520 bytes read
    // (Windows stores it as given; Wine adds a terminator of its own): no
    // read beyond them, the sanitizers watch.
    PutValue(kCompanyKey, u"InitialCompanyName", plat::kRegSz, Units(std::u16string(260, u'c'), false));
    EXPECT_TRUE(GetDataFolder(wide, 512));
    EXPECT_EQ(std::u16string(wide), common + u"\\" + std::u16string(260, u'c') + u"\\p");
#endif
    EXPECT_FALSE(GetDataFolder(small, 100)) << "a buffer below 260 units is refused";
#if !defined(_WIN32)
    sim::SetKnownFolder(plat::kCsidlCommonAppData, u"");
    EXPECT_FALSE(GetDataFolder(wide, 512)) << "no common folder";
    char narrow[kNarrowFolderBytes];
    EXPECT_FALSE(GetDataFolderAnsi(narrow));
#endif
}

// ---- the libraries --------------------------------------------------------------

#if !defined(_WIN32)

// Entry points of a library a test registers: each does nothing.
extern "C" int32_t FakeInit(int32_t) { return 1; }
extern "C" void FakeVoid() {}

constexpr char16_t kFolder[] = u"C:\\Program Files\\Tarv\\";

sim::Exports AllOf(std::initializer_list<const char*> names, const char* without = nullptr) {
    sim::Exports out;
    for (const char* n : names)
        if (without == nullptr || std::string(n) != without) out[n] = reinterpret_cast<void*>(&FakeVoid);
    return out;
}
const std::initializer_list<const char*> kMuidNames = {"qorMuid_InitLibrary", "qorMuid_ReleaseLibrary",
                                                       "qorMuid_GetMuid", "qorMuid_IsThisMyMuid",
                                                       "qorMuid_CalculateAndSetMuid"};
const std::initializer_list<const char*> kDsexNames = {"BIRQDSEX_InitLibrary", "BIRQDSEX_ReleaseLibrary",
                                                       "BIRQDSEX_GetSignExtractor"};

class Libraries : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        // This test's own module is the program, in the product folder.
        sim::SetModuleFileName(std::u16string(kFolder) + u"host.exe");
    }
    void TearDown() override {
        EXPECT_EQ(MachineIdLibrary().UseCount(), 0);
        EXPECT_EQ(SignExtractorLibrary().UseCount(), 0);
        EXPECT_EQ(sim::LoadedModules(), 0) << "every library was unloaded";
    }
};

TEST_F(Libraries, HoldsLoadOnceAndTheLastReleaseUnloads) {
    sim::RegisterModule(std::u16string(kFolder) + u"QORMuid.dll", AllOf(kMuidNames));
    RuntimeLibrary& lib = MachineIdLibrary();
    lib.Release();  // no hold: nothing happens
    EXPECT_EQ(lib.UseCount(), 0);
    ASSERT_TRUE(LoadMachineIdLibrary(nullptr));
    ASSERT_TRUE(LoadMachineIdLibrary(u""));
    EXPECT_EQ(lib.UseCount(), 2);
    EXPECT_EQ(sim::CountCalls("LoadLibraryExW C:\\Program Files\\Tarv\\QORMuid.dll 8"), 1u)
        << "by full path from this module's folder, with the altered search path";
    EXPECT_EQ(lib.Entry(kMuidCalculate), reinterpret_cast<void*>(&FakeVoid));
    lib.Release();
    EXPECT_EQ(sim::CountCalls("FreeLibrary"), 0u);
    EXPECT_NE(lib.Entry(kMuidGet), nullptr) << "still held";
    lib.Release();
    EXPECT_EQ(sim::CountCalls("FreeLibrary"), 1u);
    EXPECT_EQ(lib.Entry(kMuidGet), nullptr);
    lib.Release();
    EXPECT_EQ(sim::CountCalls("FreeLibrary"), 1u);
}

TEST_F(Libraries, EveryEntryPointIsRequired) {
    struct Case {
        RuntimeLibrary* lib;
        const char16_t* file;
        std::initializer_list<const char*> names;
    };
    const Case libs[] = {{&MachineIdLibrary(), u"QORMuid.dll", kMuidNames},
                         {&SignExtractorLibrary(), u"BIRQDSEX.dll", kDsexNames}};
    for (const Case& c : libs) {
        for (const char* missing : c.names) {
            SCOPED_TRACE(missing);
            sim::Reset();
            sim::SetModuleFileName(std::u16string(kFolder) + u"host.exe");
            sim::RegisterModule(std::u16string(kFolder) + c.file, AllOf(c.names, missing));
            EXPECT_FALSE(c.lib->Load(nullptr));
            EXPECT_EQ(c.lib->UseCount(), 0);
            EXPECT_EQ(sim::CountCalls("FreeLibrary"), 1u) << "the library found is unloaded";
            for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(c.lib->Entry(i), nullptr);
        }
        sim::Reset();
        sim::SetModuleFileName(std::u16string(kFolder) + u"host.exe");
        EXPECT_FALSE(c.lib->Load(nullptr)) << "no file";
        EXPECT_EQ(c.lib->UseCount(), 0);
        EXPECT_EQ(sim::CountCalls("FreeLibrary"), 0u);
    }
}

TEST_F(Libraries, TheFolderGivenOrThisModulesOwn) {
    sim::RegisterModule(u"D:\\Host\\BIRQDSEX.dll", AllOf(kDsexNames));
    ASSERT_TRUE(LoadSignExtractorLibrary(u"D:\\Host\\"));
    SignExtractorLibrary().Release();
    EXPECT_EQ(sim::CountCalls("LoadLibraryExW D:\\Host\\BIRQDSEX.dll 8"), 1u);
    EXPECT_FALSE(LoadSignExtractorLibrary(u"D:\\Host")) << "joined as it stands: D:\\HostBIRQDSEX.dll";
    EXPECT_EQ(sim::CountCalls("LoadLibraryExW D:\\HostBIRQDSEX.dll"), 1u);
    const std::u16string longFolder(RuntimeLibrary::kMaxPath - 11, u'f');
    EXPECT_FALSE(LoadSignExtractorLibrary(longFolder.c_str())) << "beyond 2,048 units";
    EXPECT_EQ(sim::CountCalls("LoadLibraryExW"), 2u) << "nothing tried";

    // This module's path cut at 260 units names no folder.
    sim::SetModuleFileName(u"C:\\" + std::u16string(300, u'x') + u"\\host.exe");
    EXPECT_FALSE(LoadSignExtractorLibrary(nullptr));
    EXPECT_EQ(sim::CountCalls("LoadLibraryExW"), 2u);
}

TEST_F(Libraries, ConcurrentHoldsEndUnloaded) {
    sim::RegisterModule(std::u16string(kFolder) + u"QORMuid.dll", AllOf(kMuidNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(LoadMachineIdLibrary(nullptr));
                EXPECT_NE(MachineIdLibrary().Entry(kMuidGet), nullptr) << "a hold keeps it loaded";
                MachineIdLibrary().Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sim::CountCalls("LoadLibraryExW"), sim::CountCalls("FreeLibrary"));
}

#else

TEST(Libraries, TheStandInsLoadFromThisModulesFolderAndLeaveWithTheLastHold) {
    for (RuntimeLibrary* lib : {&MachineIdLibrary(), &SignExtractorLibrary()}) {
        const wchar_t* name = lib == &MachineIdLibrary() ? L"QORMuid.dll" : L"BIRQDSEX.dll";
        ASSERT_EQ(::GetModuleHandleW(name), nullptr);
        ASSERT_TRUE(lib->Load(nullptr));
        ASSERT_TRUE(lib->Load(nullptr));
        HMODULE loaded = ::GetModuleHandleW(name);
        ASSERT_NE(loaded, nullptr);
        wchar_t path[MAX_PATH] = {}, self[MAX_PATH] = {};
        ::GetModuleFileNameW(loaded, path, MAX_PATH);
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring folder(self);
        folder.resize(folder.rfind(L'\\') + 1);
        EXPECT_EQ(std::wstring(path), folder + name) << "this module's folder";
        EXPECT_EQ(lib->Entry(0), reinterpret_cast<void*>(::GetProcAddress(loaded, lib == &MachineIdLibrary()
                                                                                       ? "qorMuid_InitLibrary"
                                                                                       : "BIRQDSEX_InitLibrary")));
        lib->Release();
        EXPECT_NE(::GetModuleHandleW(name), nullptr);
        lib->Release();
        EXPECT_EQ(::GetModuleHandleW(name), nullptr) << "unloaded with the last hold";
    }
}

#endif

}  // namespace
}  // namespace ctrlcfg
