// Stand-in of the agent's general-purpose library: a counted heap over
// malloc and threads over the platform layer.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include <tarv/platform/thread.h>
#include <tarv/standins/birqgp_control.h>

namespace {

struct State {
    std::mutex lock;
    std::unordered_set<void*> live;
    uint32_t allocations = 0;
    uint32_t lastSize = 0;
    uint32_t failAt = 0;  // allocation number that fails, 0 none
    uint32_t faults = 0;
    uint32_t initializeCalls = 0;
    uint32_t allocationsBeforeInitialize = 0;
    std::u16string lastName;
    uint32_t threadCalls = 0;
    uint32_t failThreadAt = 0;
    int32_t runningThreads = 0;
    // Threads made while held wait before their procedure until released.
    bool holdThreads = false;
    uint64_t threadRelease = 0;
    int32_t heldThreads = 0;
    int32_t waiting = 0;  // callers inside HVRS_WaitForSingleObject_TC
    std::condition_variable released;
};

State& S() {
    static State* state = new State;  // outlives every caller's teardown
    return *state;
}

struct ThreadStart {
    HVRS_THREAD_PROC proc;
    void* argument;
    bool held;
    uint64_t release;  // the release it waits for
};

uint32_t ThreadMain(void* param) {
    ThreadStart start = *static_cast<ThreadStart*>(param);
    delete static_cast<ThreadStart*>(param);
    if (start.held) {
        std::unique_lock<std::mutex> guard(S().lock);
        ++S().heldThreads;
        S().released.wait(guard, [&] { return S().threadRelease != start.release; });
        --S().heldThreads;
    }
    const uint32_t code = start.proc(start.argument);
    std::lock_guard<std::mutex> guard(S().lock);
    --S().runningThreads;
    return code;
}

}  // namespace

extern "C" {

BIRQGP_API int32_t BIRQGP_CDECL HVRS_InitializeLib(const char16_t* moduleFileName) {
    std::lock_guard<std::mutex> guard(S().lock);
    ++S().initializeCalls;
    S().lastName = moduleFileName ? moduleFileName : u"";
    return 1;
}

BIRQGP_API void* BIRQGP_CDECL HVRS_MemoryAllocate_TC(uint32_t kind, uint32_t size, void* r1,
                                                     void* r2, void* r3, void* r4) {
    std::lock_guard<std::mutex> guard(S().lock);
    State& s = S();
    if (kind != 1 || r1 || r2 || r3 || r4) {
        ++s.faults;
    }
    ++s.allocations;
    s.lastSize = size;
    if (s.initializeCalls == 0) {
        ++s.allocationsBeforeInitialize;
    }
    if (s.failAt != 0 && s.allocations == s.failAt) {
        s.failAt = 0;
        return nullptr;
    }
    void* block = std::malloc(size ? size : 1);
    if (block) {
        s.live.insert(block);
    }
    return block;
}

BIRQGP_API void BIRQGP_CDECL HVRS_MemoryFree_TC(void* block, uint32_t r1, uint32_t r2,
                                                uint32_t r3, uint32_t r4) {
    std::lock_guard<std::mutex> guard(S().lock);
    State& s = S();
    if (r1 || r2 || r3 || r4 || !block || s.live.erase(block) == 0) {
        ++s.faults;  // not ours: leave it alone rather than corrupt the heap
        return;
    }
    std::free(block);
}

BIRQGP_API int32_t BIRQGP_CDECL HVRS_ThreadCreate_TC(HVRS_HANDLE* handle, HVRS_THREAD_PROC proc,
                                                     void* argument, uint32_t r1, uint32_t r2,
                                                     uint32_t r3) {
    bool held = false;
    uint64_t release = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        State& s = S();
        if (r1 || r2 || r3 || !handle || !proc) {
            ++s.faults;
            return 0;
        }
        ++s.threadCalls;
        if (s.failThreadAt != 0 && s.threadCalls == s.failThreadAt) {
            s.failThreadAt = 0;
            return 0;
        }
        ++s.runningThreads;
        held = s.holdThreads;
        release = s.threadRelease;
    }
    auto* start = new (std::nothrow) ThreadStart{proc, argument, held, release};
    plat::Handle thread = start ? plat::CreateThread(ThreadMain, start, nullptr) : nullptr;
    if (!thread) {
        delete start;
        std::lock_guard<std::mutex> guard(S().lock);
        --S().runningThreads;
        return 0;
    }
    *handle = thread;
    return 1;
}

BIRQGP_API uint32_t BIRQGP_CDECL HVRS_WaitForSingleObject_TC(HVRS_HANDLE object,
                                                             uint32_t milliseconds, uint32_t r1,
                                                             uint32_t r2, uint32_t r3) {
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (r1 || r2 || r3) ++S().faults;
        ++S().waiting;
    }
    const uint32_t answer = plat::WaitForSingleObject(object, milliseconds);
    std::lock_guard<std::mutex> guard(S().lock);
    --S().waiting;
    return answer;
}

BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_Reset() {
    std::lock_guard<std::mutex> guard(S().lock);
    State& s = S();
    s.allocations = 0;
    s.failAt = 0;
    s.faults = 0;
    s.initializeCalls = 0;
    s.allocationsBeforeInitialize = 0;
    s.lastName.clear();
    s.threadCalls = 0;
    s.failThreadAt = 0;
    s.holdThreads = false;
    ++s.threadRelease;  // a thread a test left held goes on
    s.released.notify_all();
}

BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_FailAllocation(uint32_t k) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().failAt = k ? S().allocations + k : 0;
}

BIRQGP_API int32_t BIRQGP_CDECL BIRQGP_Test_LiveBlocks() {
    std::lock_guard<std::mutex> guard(S().lock);
    return static_cast<int32_t>(S().live.size());
}

BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_Allocations() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().allocations;
}

BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_Faults() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().faults;
}

BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_InitializeCalls() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().initializeCalls;
}

BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_LastAllocationSize() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().lastSize;
}

BIRQGP_API uint32_t BIRQGP_CDECL BIRQGP_Test_AllocationsBeforeInitialize() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().allocationsBeforeInitialize;
}

BIRQGP_API const char16_t* BIRQGP_CDECL BIRQGP_Test_LastModuleName() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().lastName.c_str();
}

BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_FailThreadCreate(uint32_t k) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().failThreadAt = k ? S().threadCalls + k : 0;
}

BIRQGP_API int32_t BIRQGP_CDECL BIRQGP_Test_RunningThreads() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().runningThreads;
}

BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_HoldThreads(int32_t hold) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().holdThreads = hold != 0;
}

BIRQGP_API void BIRQGP_CDECL BIRQGP_Test_ReleaseThreads() {
    std::lock_guard<std::mutex> guard(S().lock);
    ++S().threadRelease;
    S().released.notify_all();
}

BIRQGP_API int32_t BIRQGP_CDECL BIRQGP_Test_HeldThreads() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().heldThreads;
}

BIRQGP_API int32_t BIRQGP_CDECL BIRQGP_Test_Waiting() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().waiting;
}

}  // extern "C"
