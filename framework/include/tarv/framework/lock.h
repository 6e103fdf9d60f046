// Critical-section helpers the modules guard their shared state with.
#pragma once

#include <tarv/platform/sync.h>

// Owns one critical section for its whole life.
class CLock {
public:
    CLock() { plat::InitializeCriticalSection(&cs_); }
    ~CLock() { plat::DeleteCriticalSection(&cs_); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    plat::CriticalSection* Get() { return &cs_; }
    operator plat::CriticalSection*() { return &cs_; }

private:
    plat::CriticalSection cs_;
};

// Scoped lock: enters at construction, leaves once at Unlock or destruction.
class CLockGuard {
public:
    explicit CLockGuard(plat::CriticalSection* cs) : cs_(cs) {
        if (cs_ != nullptr) {
            plat::EnterCriticalSection(cs_);
        }
    }
    explicit CLockGuard(CLock& lock) : CLockGuard(lock.Get()) {}
    ~CLockGuard() { Unlock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

    void Unlock() {
        plat::CriticalSection* cs = cs_;
        cs_ = nullptr;
        if (cs != nullptr) {
            plat::LeaveCriticalSection(cs);
        }
    }

private:
    plat::CriticalSection* cs_;
};
