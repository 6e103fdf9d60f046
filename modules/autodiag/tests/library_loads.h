// Counts the loads of one library into this process. Under Wine every load
// of a mingw-w64 DLL takes a thread-local-storage slot that its unload never
// gives back, and a process has about a thousand: a test that loads the
// security-center library asserts a bound on its loads that its own counts
// fix. Windows tells through the loader's notifications; natively the
// simulated machine's call log tells.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <tarv/sim/calls.h>
#endif

namespace autodiag_test {

class LibraryLoads {
public:
    // baseName: the file name, "QORWSC.dll".
    explicit LibraryLoads(std::string baseName) : name_(std::move(baseName)) {
#ifdef _WIN32
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        auto reg = reinterpret_cast<Register>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "LdrRegisterDllNotification")));
        unregister_ = reinterpret_cast<Unregister>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
        if (reg != nullptr && unregister_ != nullptr) reg(0, &Notified, this, &cookie_);
#else
        before_ = Logged();
#endif
    }
    ~LibraryLoads() {
#ifdef _WIN32
        if (cookie_ != nullptr) unregister_(cookie_);
#endif
    }
    LibraryLoads(const LibraryLoads&) = delete;
    LibraryLoads& operator=(const LibraryLoads&) = delete;

    // False where the loads cannot be counted (a loader without notifications).
    bool Counting() const {
#ifdef _WIN32
        return cookie_ != nullptr;
#else
        return true;
#endif
    }
    // Natively read it only while no other thread runs: the call log is not
    // locked for readers.
    uint32_t Count() const {
#ifdef _WIN32
        return loads_.load();
#else
        const uint32_t now = Logged();
        return now >= before_ ? now - before_ : now;  // the log was reset since
#endif
    }

private:
#ifdef _WIN32
    // The loader's notice of a load or an unload, as ntdll hands it over.
    struct CountedText {
        USHORT length;  // bytes
        USHORT maximum;
        const wchar_t* buffer;
    };
    struct Notice {
        ULONG flags;
        const CountedText* fullName;
        const CountedText* baseName;
        void* base;
        ULONG size;
    };
    static constexpr ULONG kLoaded = 1;
    using Callback = void(CALLBACK*)(ULONG, const Notice*, void*);
    using Register = LONG(NTAPI*)(ULONG, Callback, void*, void**);
    using Unregister = LONG(NTAPI*)(void*);

    // Called under the loader's lock: compares and counts, nothing more.
    static void CALLBACK Notified(ULONG reason, const Notice* notice, void* context) {
        auto* self = static_cast<LibraryLoads*>(context);
        if (reason != kLoaded || notice == nullptr || notice->baseName == nullptr) return;
        const CountedText& base = *notice->baseName;
        const size_t units = base.length / sizeof(wchar_t);
        if (units != self->name_.size()) return;
        for (size_t i = 0; i < units; ++i) {
            wchar_t a = base.buffer[i], b = static_cast<unsigned char>(self->name_[i]);
            if (a >= L'a' && a <= L'z') a -= L'a' - L'A';
            if (b >= L'a' && b <= L'z') b -= L'a' - L'A';
            if (a != b) return;
        }
        self->loads_.fetch_add(1);
    }

    Unregister unregister_ = nullptr;
    void* cookie_ = nullptr;
    std::atomic<uint32_t> loads_{0};
#else
    uint32_t Logged() const {
        uint32_t n = 0;
        for (const std::string& line : sim::CallLog()) {
            if (line.rfind("LoadLibraryExW ", 0) == 0 && line.find(name_) != std::string::npos) ++n;
        }
        return n;
    }
    uint32_t before_ = 0;
#endif
    std::string name_;
};

}  // namespace autodiag_test
