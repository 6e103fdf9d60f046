// Lock rules the compiler checks: Clang's thread-safety analysis. A lock
// type is a capability; a field names the lock that guards it, a function
// the locks it needs held or takes, a lock the locks it is taken after. The
// clang builds compile with -Wthread-safety as an error; GCC sees nothing.
// The analysis reads one function at a time and knows no recursion: a
// function that takes a lock its caller may already hold (the platform's
// critical sections are recursive) says nothing of that lock.
#pragma once

#if defined(__clang__)
#define TARV_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TARV_THREAD_ATTRIBUTE(x)
#endif

// A lock type, and a guard type that holds a lock for its scope.
#define TARV_CAPABILITY(name) TARV_THREAD_ATTRIBUTE(capability(name))
#define TARV_SCOPED_CAPABILITY TARV_THREAD_ATTRIBUTE(scoped_lockable)
// Read and written only with the lock held.
#define TARV_GUARDED_BY(lock) TARV_THREAD_ATTRIBUTE(guarded_by(lock))
// The lock order: this lock is taken only after (before) those named.
#define TARV_ACQUIRED_AFTER(...) TARV_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define TARV_ACQUIRED_BEFORE(...) TARV_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
// The caller holds the locks; the function takes them, gives them back, or
// takes them when it answers `taken`; the caller must not hold them.
#define TARV_REQUIRES(...) TARV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define TARV_ACQUIRE(...) TARV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TARV_RELEASE(...) TARV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TARV_TRY_ACQUIRE(taken, ...) TARV_THREAD_ATTRIBUTE(try_acquire_capability(taken, __VA_ARGS__))
#define TARV_EXCLUDES(...) TARV_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function answers this lock (a lock kept in a function-local static).
#define TARV_RETURN_CAPABILITY(lock) TARV_THREAD_ATTRIBUTE(lock_returned(lock))
// The lock types' own bodies, which the analysis cannot follow.
#define TARV_NO_THREAD_SAFETY_ANALYSIS TARV_THREAD_ATTRIBUTE(no_thread_safety_analysis)
