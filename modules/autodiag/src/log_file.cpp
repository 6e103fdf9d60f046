#include "log_file.h"

#include <cstdio>
#include <vector>

#include <tarv/framework/lock.h>
#include <tarv/platform/codepage.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/process.h>
#include <tarv/platform/sync.h>
#include <tarv/platform/thread.h>

#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0x0D3F4C3A, 0xB407, 0x48B0,
                                     {0x80, 0x48, 0xB0, 0x6E, 0x50, 0xB7, 0xE8, 0x39}};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }

// The temporary folder with its separator; empty when it cannot be had.
std::u16string TempFolder() {
    std::vector<char16_t> buffer(plat::kMaxPath + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t n = plat::GetTempPathW(static_cast<uint32_t>(buffer.size()), buffer.data());
        if (n == 0) return {};
        if (n < buffer.size()) return std::u16string(buffer.data(), n);
        buffer.resize(n + 1);  // a folder longer than the buffer: ask again with its size
    }
    return {};
}

}  // namespace

std::u16string FormatLogLine(const plat::SystemTime& t, uint32_t pid, uint32_t tid,
                             std::u16string_view message) {
    char prefix[96];
    const int n = std::snprintf(prefix, sizeof prefix, "[%02u-%02u-%04u %02u:%02u:%02u.%03u][PID %lu][TID %lu]: ",
                                unsigned{t.wDay}, unsigned{t.wMonth}, unsigned{t.wYear}, unsigned{t.wHour},
                                unsigned{t.wMinute}, unsigned{t.wSecond}, unsigned{t.wMilliseconds},
                                static_cast<unsigned long>(pid), static_cast<unsigned long>(tid));
    std::u16string line(prefix, prefix + (n > 0 ? n : 0));
    size_t keep = message.size();
    const bool cut = keep > kLogMessageUnits;
    if (cut) {
        keep = kLogMessageUnits;
        if (IsHighSurrogate(message[keep - 1])) --keep;  // never half a character
    }
    line.reserve(line.size() + keep + kLogCutMark.size() + 2);
    for (size_t i = 0; i < keep; ++i) {
        const char16_t c = message[i];
        line.push_back(c < 0x20 || c == 0x7F ? u' ' : c);
    }
    if (cut) line += kLogCutMark;
    line += u"\r\n";
    return line;
}

std::string EncodeLogLine(std::u16string_view line) {
    if (line.empty()) return {};
    const auto units = static_cast<int32_t>(line.size());
    const int32_t size = plat::WideCharToMultiByte(plat::kCpThreadAcp, line.data(), units, nullptr, 0);
    if (size <= 0) return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    if (plat::WideCharToMultiByte(plat::kCpThreadAcp, line.data(), units, bytes.data(), size) != size) {
        return {};
    }
    return bytes;
}

void WriteLog(const char16_t* message) {
    // The module's own lock: a handler may write after the manager ended.
    static CLock writers;
    try {
        CLockGuard one(writers);
        const std::u16string folder = TempFolder();
        if (folder.empty()) {
            TraceError(kTraceSource, 1, u"log: no temporary folder; not written", plat::GetLastError());
            return;
        }
        const std::u16string path = folder + u"Dovaz.log";
        plat::SystemTime now{};
        plat::GetLocalTime(&now);
        const std::string bytes = EncodeLogLine(
            FormatLogLine(now, plat::GetCurrentProcessId(), plat::GetCurrentThreadId(),
                          message != nullptr ? std::u16string_view(message) : std::u16string_view()));
        if (bytes.empty()) {
            TraceError(kTraceSource, 2, u"log: line not convertible", plat::GetLastError());
            return;
        }
        // The folder is one others write to: the name is opened as it stands,
        // and written only when it is a file of one name.
        plat::ScopedHandle file(plat::CreateFileW(
            path.c_str(), plat::kFileAppendData, plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenAlways,
            plat::kFileAttributeNormal | plat::kFileFlagOpenReparsePoint));
        if (!file) {
            TraceError(kTraceSource, 3, u"log: file not opened", plat::GetLastError());
            return;
        }
        plat::FileInformation info{};
        if (!plat::GetFileInformationByHandle(file.get(), &info) ||
            (info.attributes & plat::kFileAttributeReparsePoint) || info.numberOfLinks != 1) {
            TraceError(kTraceSource, 4, u"log: the name is a link; not written", info.numberOfLinks);
            return;
        }
        uint32_t written = 0;
        if (!plat::WriteFile(file.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &written) ||
            written != bytes.size()) {
            TraceError(kTraceSource, 5, u"log: line not written", plat::GetLastError());
        }
    } catch (...) {
        TraceError(kTraceSource, 6, u"log: stopped by an allocation failure");
    }
}

}  // namespace autodiag
