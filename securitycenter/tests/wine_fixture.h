// Shared by the tests of the real QORWSC.dll under Windows (Wine): the
// library loaded by its full path, the three exports bound by name, the
// manager's slots called by number through its table (thiscall), and the
// 52-byte records built byte by byte from their offsets. The stand-in
// security-center tool beside the test program records what it was started
// with.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <tarv/standins/slot_call.h>

namespace winetest {

using InitFn = int32_t(__cdecl*)(int32_t);
using GetFn = void*(__cdecl*)();
using ReleaseFn = int32_t(__cdecl*)();

constexpr wchar_t kMutex[] = L"Global\\QORWSC_Mutex";
constexpr wchar_t kSetupKey[] = L"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";

inline std::wstring Folder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.rfind(L'\\') + 1);
}

inline std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    return s;
}

using tarv_test::Slot;
inline int32_t Initialize(void* m) { return Slot<int32_t>(m, 1); }
inline void Uninitialize(void* m) { Slot<void>(m, 2); }
inline int32_t Register(void* m, uint16_t count, void** items) { return Slot<int32_t, uint16_t, void**>(m, 3, count, items); }
inline int32_t Unregister(void* m, uint16_t count, void** items, const wchar_t* folder) {
    return Slot<int32_t, uint16_t, void**, const wchar_t*>(m, 4, count, items, folder);
}
inline int32_t Update(void* m, uint16_t count, void** items) { return Slot<int32_t, uint16_t, void**>(m, 5, count, items); }
inline int32_t Query(void* m, uint16_t count, void** items) { return Slot<int32_t, uint16_t, void**>(m, 6, count, items); }
inline int32_t RestoreDefault(void* m) { return Slot<int32_t>(m, 7); }
inline void SetProtectedLaunch(void* m, bool on) { Slot<void, bool>(m, 8, on); }
inline int32_t FirewallControl(void* m, const void* request) { return Slot<int32_t, const void*>(m, 9, request); }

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

// tool: the file of the version's security-center tool, without ".exe".
class WineLibrary : public ::testing::Test {
protected:
    explicit WineLibrary(const wchar_t* tool) : tool_(tool) {}

    void SetUp() override {
        folder_ = Folder();
        module_ = LoadLibraryExW((folder_ + QORWSC_FILE).c_str(), nullptr, 0);
        ASSERT_NE(module_, nullptr) << GetLastError();
        init_ = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(module_, "QORWSC_InitLibrary")));
        get_ = reinterpret_cast<GetFn>(reinterpret_cast<void*>(GetProcAddress(module_, "QORWSC_GetWSCManager")));
        release_ = reinterpret_cast<ReleaseFn>(reinterpret_cast<void*>(GetProcAddress(module_, "QORWSC_ReleaseLibrary")));
        ASSERT_TRUE(init_ && get_ && release_);
        SetInstallFolder(folder_);
        DeleteFileW((folder_ + tool_ + L".log").c_str());
        DeleteFileW((folder_ + tool_ + L".mutex").c_str());
        Script(L"0");
    }
    void TearDown() override {
        while (opened_ > 0) Close();
        DeleteFileW((folder_ + tool_ + L".exit").c_str());
        DeleteFileW((folder_ + tool_ + L".log").c_str());
        DeleteFileW((folder_ + tool_ + L".mutex").c_str());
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
        std::ofstream((folder_ + tool_ + L".exit").c_str()) << Narrow(text);
    }
    std::vector<std::string> ToolLines() const { return LinesOf(folder_ + tool_ + L".log"); }
    // Per start of the tool: whether the library's mutex was held then.
    std::vector<std::string> MutexNotes() const { return LinesOf(folder_ + tool_ + L".mutex"); }
    static std::vector<std::string> LinesOf(const std::wstring& path) {
        std::vector<std::string> lines;
        std::ifstream file(path.c_str());
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    std::string ToolLine(const std::string& switches) const {
        return "\"" + Narrow(folder_ + tool_) + ".exe\" " + switches;
    }
    static bool MutexExists() {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
        if (h) CloseHandle(h);
        return h != nullptr;
    }

    const std::wstring tool_;
    std::wstring folder_;
    HMODULE module_ = nullptr;
    InitFn init_ = nullptr;
    GetFn get_ = nullptr;
    ReleaseFn release_ = nullptr;
    int opened_ = 0;
};

}  // namespace winetest
