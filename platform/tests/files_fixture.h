// A folder of the test's own under the temporary folder, emptied before and
// after each case, with helpers to put and read its files: natively on the
// simulated disk, under Wine on Windows'.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tarv/platform/file.h"
#include "tarv/platform/filesystem.h"
#include "tarv/platform/folders.h"
#include "tarv/platform/owners.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "tarv/sim/calls.h"
#include "tarv/sim/filesystem.h"
#endif

namespace {

std::u16string Narrow16(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(_WIN32)
        sim::Reset();
#endif
        char16_t temp[plat::kMaxPath + 1] = {};
        ASSERT_GT(plat::GetTempPathW(plat::kMaxPath, temp), 0u);
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = std::u16string(temp) + u"tarv-files-" + Narrow16(name);
        Clean();
        ASSERT_TRUE(plat::CreateDirectoryW(folder_.c_str()));
    }
    void TearDown() override { Clean(); }
    void Clean() {
        for (const char* n : {"a.bin", "b.bin", "c.bin"}) plat::DeleteFileW(Path(n).c_str());
#if defined(_WIN32)
        ::RemoveDirectoryW(reinterpret_cast<const wchar_t*>(Path("sub").c_str()));
        ::RemoveDirectoryW(reinterpret_cast<const wchar_t*>(folder_.c_str()));
#endif
    }
    std::u16string Path(const char* name) const { return folder_ + u"\\" + Narrow16(name); }
    void Put(const char* name, const std::string& bytes) {
#if defined(_WIN32)
        HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(Path(name).c_str()), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
        ::CloseHandle(h);
#else
        sim::SetFile(Path(name), bytes);
#endif
    }
    std::string Read(const char* name) {
        plat::ScopedHandle h(plat::CreateFileW(Path(name).c_str(), plat::kGenericRead, plat::kFileShareRead,
                                               plat::kOpenExisting, 0));
        if (!h) return "(none)";
        std::string out;
        char buffer[7];  // several reads for the longer files
        uint32_t n = 0;
        while (plat::ReadFile(h.get(), buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
        return out;
    }

    std::u16string folder_;
};

}  // namespace
