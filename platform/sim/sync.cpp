/*
 * Critical sections kept as recursive pthread mutexes inside the caller's own storage, with a
 * last-error value per thread. A section must be initialised before it is entered and left by its
 * owner before it is deleted. Two process-wide counters let a test see undeleted sections and
 * threads held up on entry.
 */
#include "tarv/platform/sync.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tarv/sim/sync.h"

static_assert(sizeof(pthread_mutex_t) <= sizeof(plat::CriticalSection));

namespace {
std::atomic<int32_t> g_liveSections{0};
std::atomic<int32_t> g_entering{0};
thread_local uint32_t t_lastError = 0;

pthread_mutex_t* Native(plat::CriticalSection* cs) {
    return reinterpret_cast<pthread_mutex_t*>(cs->opaque);
}
}  // namespace

namespace plat {

void InitializeCriticalSection(CriticalSection* cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owner may enter again without deadlock, and owes one leave per enter: two enters need
    // two leaves.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (cs->opaque) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
    g_liveSections.fetch_add(1);
}
void DeleteCriticalSection(CriticalSection* cs) {
    // Deleting a section that is still held is a fault on Windows too.
    if (pthread_mutex_destroy(Native(cs)) != 0) {
        std::abort();
    }
    g_liveSections.fetch_sub(1);
}
void EnterCriticalSection(CriticalSection* cs) TARV_NO_THREAD_SAFETY_ANALYSIS {
    if (pthread_mutex_trylock(Native(cs)) == 0) {
        return;
    }
    // Reached only when the first try fails, so uncontended and nested entries are not counted.
    // Counted before blocking: a reader may see 1 just before the thread sleeps.
    g_entering.fetch_add(1);
    pthread_mutex_lock(Native(cs));
    g_entering.fetch_sub(1);
}
void LeaveCriticalSection(CriticalSection* cs) TARV_NO_THREAD_SAFETY_ANALYSIS {
    // Leaving a section the thread does not own corrupts it on Windows.
    if (pthread_mutex_unlock(Native(cs)) != 0) {
        std::abort();
    }
}
bool TryEnterCriticalSection(CriticalSection* cs) TARV_NO_THREAD_SAFETY_ANALYSIS {
    return pthread_mutex_trylock(Native(cs)) == 0;
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t error) { t_lastError = error; }

}  // namespace plat

namespace sim {
int32_t LiveCriticalSections() { return g_liveSections.load(); }
int32_t ThreadsWaitingToEnter() { return g_entering.load(); }
}  // namespace sim
