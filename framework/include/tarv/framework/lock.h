// Critical-section helpers the modules guard their shared state with.
// Both are capabilities of the thread-safety analysis (thread_safety.h): a
// field marked TARV_GUARDED_BY(lock_) is read and written only under a
// CLockGuard of lock_, which the clang builds check.
#pragma once

#include <tarv/platform/sync.h>
#include <tarv/platform/thread_safety.h>

// Owns one critical section for its whole life. Its section is the lock
// itself: entering Get() takes the CLock.
class TARV_CAPABILITY("lock") CLock {
public:
    CLock() { plat::InitializeCriticalSection(&cs_); }
    ~CLock() { plat::DeleteCriticalSection(&cs_); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    plat::CriticalSection* Get() TARV_RETURN_CAPABILITY(this) { return &cs_; }

private:
    plat::CriticalSection cs_;
};

// Scoped lock: enters at construction, leaves once at Unlock or destruction.
class TARV_SCOPED_CAPABILITY CLockGuard {
public:
    explicit CLockGuard(plat::CriticalSection* cs) TARV_ACQUIRE(*cs) TARV_NO_THREAD_SAFETY_ANALYSIS
        : cs_(cs) {
        if (cs_ != nullptr) {
            plat::EnterCriticalSection(cs_);
        }
    }
    explicit CLockGuard(CLock& lock) TARV_ACQUIRE(lock) TARV_NO_THREAD_SAFETY_ANALYSIS
        : CLockGuard(lock.Get()) {}
    ~CLockGuard() TARV_RELEASE() TARV_NO_THREAD_SAFETY_ANALYSIS { Unlock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

    void Unlock() TARV_RELEASE() TARV_NO_THREAD_SAFETY_ANALYSIS {
        plat::CriticalSection* cs = cs_;
        cs_ = nullptr;
        if (cs != nullptr) {
            plat::LeaveCriticalSection(cs);
        }
    }

private:
    plat::CriticalSection* cs_;
};
