// The real QORWSC.dll under Windows (Wine), as another compiler's caller
// uses it: loaded by its full path, the three exports bound by name, the
// manager's slots called by number through its table (thiscall), and the
// 52-byte records built byte by byte from their offsets. Wine reports
// Windows 7 SP1: the tool road, whose tool (the stand-in doq3wsc.exe beside
// this program) records what it was started with.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using InitFn = int32_t(__cdecl*)(int32_t);
using GetFn = void*(__cdecl*)();
using ReleaseFn = int32_t(__cdecl*)();

constexpr wchar_t kMutex[] = L"Global\\QORWSC_Mutex";
constexpr wchar_t kSetupKey[] = L"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";

std::wstring Folder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.rfind(L'\\') + 1);
}

std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    return s;
}

// Slot n of the object's table, called as the library's compiler calls members.
template <class R, class... A>
R Slot(void* self, int n, A... args) {
    using Fn = R(__attribute__((thiscall)) *)(void*, A...);
    void** table = *static_cast<void***>(self);
    return reinterpret_cast<Fn>(table[n])(self, args...);
}
int32_t Initialize(void* m) { return Slot<int32_t>(m, 1); }
void Uninitialize(void* m) { Slot<void>(m, 2); }
int32_t Register(void* m, uint16_t count, void** items) { return Slot<int32_t, uint16_t, void**>(m, 3, count, items); }
int32_t Unregister(void* m, uint16_t count, void** items, const wchar_t* folder) {
    return Slot<int32_t, uint16_t, void**, const wchar_t*>(m, 4, count, items, folder);
}
int32_t Update(void* m, uint16_t count, void** items) { return Slot<int32_t, uint16_t, void**>(m, 5, count, items); }
int32_t Query(void* m, uint16_t count, void** items) { return Slot<int32_t, uint16_t, void**>(m, 6, count, items); }
int32_t RestoreDefault(void* m) { return Slot<int32_t>(m, 7); }
void SetProtectedLaunch(void* m, bool on) { Slot<void, bool>(m, 8, on); }
int32_t FirewallControl(void* m, const void* request) { return Slot<int32_t, const void*>(m, 9, request); }

// WscProductItem by its offsets: 13 fields of 4 bytes, pointers 32-bit.
class Record {
public:
    Record(uint32_t type, const wchar_t* name) {
        U32(0, type);
        Ptr(4, &guid_);
        Ptr(16, name);
    }
    Record& U32(size_t offset, uint32_t value) {
        std::memcpy(bytes_ + offset, &value, 4);
        return *this;
    }
    Record& Ptr(size_t offset, const void* p) { return U32(offset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }
    void* get() { return bytes_; }

private:
    GUID guid_{0x1A2B3C4D, 0x5E6F, 0x7A8B, {0x9C, 0xAD, 0xBE, 0xCF, 0xD0, 0xE1, 0xF2, 0x01}};
    alignas(4) unsigned char bytes_[52] = {};
};
static_assert(sizeof(void*) == 4, "the records are those of the 32-bit library");

class WineLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = Folder();
        module_ = LoadLibraryExW((folder_ + QORWSC_FILE).c_str(), nullptr, 0);
        ASSERT_NE(module_, nullptr) << GetLastError();
        init_ = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(module_, "QORWSC_InitLibrary")));
        get_ = reinterpret_cast<GetFn>(reinterpret_cast<void*>(GetProcAddress(module_, "QORWSC_GetWSCManager")));
        release_ = reinterpret_cast<ReleaseFn>(reinterpret_cast<void*>(GetProcAddress(module_, "QORWSC_ReleaseLibrary")));
        ASSERT_TRUE(init_ && get_ && release_);
        SetInstallFolder(folder_);
        DeleteFileW((folder_ + L"doq3wsc.log").c_str());
        Script(L"0");
    }
    void TearDown() override {
        while (opened_ > 0) Close();
        DeleteFileW((folder_ + L"doq3wsc.exit").c_str());
        DeleteFileW((folder_ + L"doq3wsc.log").c_str());
        if (module_) FreeLibrary(module_);
    }

    void* Open() {
        EXPECT_EQ(init_(1), 1);
        ++opened_;
        void* m = get_();
        EXPECT_NE(m, nullptr);
        return m;
    }
    void Close() {
        --opened_;
        EXPECT_EQ(release_(), 1);
    }
    static void SetInstallFolder(const std::wstring& folder) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    // What the stand-in tool answers: its exit code, and how long it runs.
    void Script(const wchar_t* text) {
        std::ofstream((folder_ + L"doq3wsc.exit").c_str()) << Narrow(text);
    }
    std::vector<std::string> ToolLines() const {
        std::vector<std::string> lines;
        std::ifstream log((folder_ + L"doq3wsc.log").c_str());
        for (std::string line; std::getline(log, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    std::string ToolLine(const std::string& switches) const {
        return "\"" + Narrow(folder_) + "doq3wsc.exe\" " + switches;
    }
    static bool MutexExists() {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
        if (h) CloseHandle(h);
        return h != nullptr;
    }

    std::wstring folder_;
    HMODULE module_ = nullptr;
    InitFn init_ = nullptr;
    GetFn get_ = nullptr;
    ReleaseFn release_ = nullptr;
    int opened_ = 0;
};

TEST_F(WineLibrary, ExportsAreBoundByTheirPlainNames) {
    for (const char* decorated : {"_QORWSC_InitLibrary", "QORWSC_InitLibrary@4", "_QORWSC_GetWSCManager@0"})
        EXPECT_EQ(GetProcAddress(module_, decorated), nullptr) << decorated;
    EXPECT_EQ(init_(2), 0);
    EXPECT_EQ(init_(0), 0);
}

TEST_F(WineLibrary, TheManagerIsCountedAcrossInitAndRelease) {
    EXPECT_FALSE(MutexExists());
    void* first = Open();
    void* second = Open();
    EXPECT_EQ(first, second);
    EXPECT_EQ(get_(), first);
    EXPECT_TRUE(MutexExists());
    Close();
    EXPECT_TRUE(MutexExists()) << "one reference left";
    Close();
    EXPECT_FALSE(MutexExists()) << "slot 0 ended the manager and its mutex";
    // Releases too many are forgotten by the next Init.
    EXPECT_EQ(release_(), 1);
    EXPECT_EQ(release_(), 1);
    Open();
    EXPECT_TRUE(MutexExists());
    Close();
    EXPECT_FALSE(MutexExists());
}

// Windows 7 takes the tool road and root\SecurityCenter2, which Wine has
// not: the connection fails, the version's flags stay.
TEST_F(WineLibrary, WinesVersionTakesTheToolRoadWithoutItsNamespace) {
    void* m = Open();
    EXPECT_EQ(Initialize(m), 2);
    Record av(1, L"Tarv Antivirus");
    void* items[] = {av.get()};
    EXPECT_EQ(Query(m, 1, items), 0) << "nothing to ask without the connection";
    EXPECT_EQ(RestoreDefault(m), 1) << "not Windows 10";
    EXPECT_EQ(FirewallControl(m, nullptr), 1) << "before Windows 8";
    Uninitialize(m);
}

TEST_F(WineLibrary, TheToolIsStartedWithTheSwitchesTheRecordsSay) {
    void* m = Open();
    Initialize(m);
    const std::wstring path = folder_ + L"tarv.exe";
    Record av(1, L"Tarv Antivirus");
    av.U32(20, 1).Ptr(24, path.c_str()).U32(32, 0).U32(44, 1).U32(48, 1);
    Record fw(2, L"Tarv Firewall");
    fw.U32(20, 0);
    void* items[] = {av.get(), fw.get()};
    EXPECT_EQ(Register(m, 2, items), 0);
    EXPECT_EQ(Update(m, 2, items), 0);
    EXPECT_EQ(Unregister(m, 2, items, folder_.c_str()), 0);
    const std::string exe = Narrow(path);
    EXPECT_EQ(ToolLines(),
              (std::vector<std::string>{
                  ToolLine(" -av:a -avname:\"Tarv Antivirus\"  -path:\"" + exe +
                           "\"  -avreport:true  -wscreport:true  -active:true  -uptodate:false  -expired:true"),
                  ToolLine(" -fw:a -avname:\"Tarv Firewall\"  -path:\"empty\"  -avreport:true  -wscreport:false  "
                           "-active:false"),
                  ToolLine(" -av:m  -active:true  -uptodate:false  -expired:true -avname:\"Tarv Antivirus"),
                  ToolLine(" -fw:m  -active:false -avname:\"Tarv Firewall"),
                  ToolLine(" -av:b"),
                  ToolLine(" -fw:b"),
              }));
    Uninitialize(m);
}

TEST_F(WineLibrary, TheToolsExitCodeAndItsAbsenceAreEachOperationsFailure) {
    void* m = Open();
    Initialize(m);
    Record av(1, L"Tarv Antivirus");
    void* items[] = {av.get()};
    Script(L"3");
    EXPECT_EQ(Register(m, 1, items), 4);
    EXPECT_EQ(Update(m, 1, items), 8);
    EXPECT_EQ(Unregister(m, 1, items, folder_.c_str()), 6);
    EXPECT_EQ(ToolLines().size(), 3u);
    // The tool is not in the folder the registry names.
    SetInstallFolder(folder_ + L"missing\\");
    Script(L"0");
    EXPECT_EQ(Register(m, 1, items), 4);
    EXPECT_EQ(Update(m, 1, items), 8);
    EXPECT_EQ(Unregister(m, 1, items, folder_.c_str()), 6);
    EXPECT_EQ(ToolLines().size(), 3u);
    Uninitialize(m);
}

TEST_F(WineLibrary, ArgumentChecks) {
    void* m = Open();
    Initialize(m);
    Record av(1, L"Tarv Antivirus"), wrongType(3, L"x"), noName(1, nullptr);
    void* good[] = {av.get()};
    void* none[] = {nullptr};
    void* typed[] = {wrongType.get()};
    void* unnamed[] = {noName.get()};
    EXPECT_EQ(Register(m, 0, good), 4);
    EXPECT_EQ(Register(m, 1, none), 4);
    EXPECT_EQ(Register(m, 1, typed), 4);
    EXPECT_EQ(Register(m, 1, unnamed), 4);
    EXPECT_EQ(Update(m, 1, typed), 4);
    EXPECT_EQ(Unregister(m, 0, good, folder_.c_str()), 3);
    EXPECT_EQ(Unregister(m, 1, none, folder_.c_str()), 3);
    EXPECT_EQ(Unregister(m, 1, typed, folder_.c_str()), 3);
    EXPECT_EQ(Unregister(m, 1, good, nullptr), 6) << "no folder: no removal through the tool";
    EXPECT_EQ(Query(m, 0, good), 3);
    EXPECT_EQ(Query(m, 1, none), 3);
    // A name that would end its quotes on the tool's command line.
    Record injected(1, L"Tarv\" -av:b");
    void* bad[] = {injected.get()};
    EXPECT_EQ(Register(m, 1, bad), 4);
    EXPECT_TRUE(ToolLines().empty()) << "nothing was started";
    SetProtectedLaunch(m, true);  // no effect before Windows 10
    EXPECT_EQ(Register(m, 1, good), 0);
    EXPECT_EQ(ToolLines().size(), 1u);
    Uninitialize(m);
}

// Another thread of this process holds the mutex: the library waits for it,
// and holds it itself while the tool runs.
TEST_F(WineLibrary, TheNamedMutexIsTakenAndReleased) {
    void* m = Open();
    Initialize(m);
    Record av(1, L"Tarv Antivirus");
    void* items[] = {av.get()};

    std::atomic<bool> taken{false};
    std::thread holder([&] {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        taken = true;
        Sleep(1000);
        ReleaseMutex(h);
        CloseHandle(h);
    });
    while (!taken) Sleep(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Register(m, 1, items), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    holder.join();

    Script(L"0 1500");
    std::atomic<bool> done{false};
    std::atomic<int> seenHeld{0};
    std::thread watcher([&] {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
        ASSERT_NE(h, nullptr);
        while (!done) {
            const DWORD w = WaitForSingleObject(h, 0);
            if (w == WAIT_TIMEOUT) ++seenHeld;
            else if (w == WAIT_OBJECT_0) ReleaseMutex(h);
            Sleep(20);
        }
        CloseHandle(h);
    });
    EXPECT_EQ(Register(m, 1, items), 0);
    done = true;
    watcher.join();
    EXPECT_GT(seenHeld.load(), 0) << "held while the tool ran";
    // Free again once the step is over.
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ReleaseMutex(h);
    CloseHandle(h);
    Uninitialize(m);
}

}  // namespace
