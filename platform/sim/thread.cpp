#include "tarv/platform/thread.h"

#include "core.h"
#include "kernel.h"
#include "tarv/platform/clock.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tarv/platform/sync.h"
#include "tarv/sim/thread.h"

// One lock and one condition for every simulated kernel object: a state
// change or a clock step wakes every waiter, which then re-checks its own
// object and deadline. Simple, and quick enough for tests.
namespace {

struct Object {
    enum class Kind { Event, Thread, Payload, Timer } kind;
    bool manualReset = false;
    bool signalled = false;
    // A waitable timer: armed with a due time (and a period) on the tick clock.
    bool armed = false;
    uint64_t due = 0;
    uint32_t period = 0;
    int32_t priority = 0;  // of a thread
    uint32_t exitCode = 0x103;  // STILL_ACTIVE
    std::unique_ptr<sim::detail::HandleObject> payload;

    explicit Object(Kind k) : kind(k) {}
};

// The system threads behind simulated ones, every one joined before the
// process ends: a thread mid-exit while the leak checker stops the world
// crashes the checker. At exit a thread whose procedure has returned is
// joined at once; one still in its procedure is given a while to return (a
// test that ended without stopping it), and if it does not, the program
// fails saying so instead of leaving it running.
struct SystemThread {
    std::thread thread;
    std::atomic<bool> returned{false};  // its procedure has returned
    std::atomic<bool> done{false};      // it touches nothing of ours any more
};
std::mutex& SystemThreadsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::unique_ptr<SystemThread>>& SystemThreads() {
    static auto* threads = new std::vector<std::unique_ptr<SystemThread>>;
    return *threads;
}
// With SystemThreadsLock held: joins the finished ones.
void ReapSystemThreads() {
    auto& threads = SystemThreads();
    for (auto it = threads.begin(); it != threads.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
}
void JoinSystemThreadsAtExit() {
    std::lock_guard<std::mutex> guard(SystemThreadsLock());
    // Real time: the simulated clock stands still at exit. The environment may
    // shorten it (the test of this very rule).
    const char* wait = std::getenv("TARV_SIM_EXIT_WAIT_MS");
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(wait != nullptr ? std::atol(wait) : 30000);
    for (auto& t : SystemThreads()) {
        while (!t->returned.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!t->returned.load()) {
            std::fputs("simulated thread still running at exit: the test never stopped it\n", stderr);
            std::fflush(stderr);
            std::_Exit(70);
        }
        t->thread.join();
    }
    SystemThreads().clear();
}

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uintptr_t, std::shared_ptr<Object>> handles;
    uintptr_t nextHandle = 0x1000;
    uint64_t now = 0;
    int32_t waiters = 0;
};

Kernel& K() {
    static Kernel* kernel = new Kernel;  // outlives detached threads at exit
    return *kernel;
}

std::atomic<uint32_t> g_nextThreadId{100};
thread_local uint32_t t_threadId = 0;

plat::Handle Insert(std::shared_ptr<Object> object) {
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    uintptr_t value = k.nextHandle;
    k.nextHandle += 4;
    k.handles.emplace(value, std::move(object));
    return reinterpret_cast<plat::Handle>(value);
}

// Caller holds the kernel lock.
std::shared_ptr<Object> Find(plat::Handle handle) {
    auto it = K().handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == K().handles.end() ? nullptr : it->second;
}

// Caller holds the kernel lock. A timer comes due on the clock.
bool Signalled(Object& object) {
    if (object.kind == Object::Kind::Timer && object.armed && !object.signalled &&
        K().now >= object.due) {
        object.signalled = true;
        if (object.period != 0) {
            object.due += object.period;
        } else {
            object.armed = false;
        }
    }
    return object.signalled;
}

// Caller holds the kernel lock: what a satisfied wait does to the object.
void Consume(Object& object) {
    if ((object.kind == Object::Kind::Event || object.kind == Object::Kind::Timer) &&
        !object.manualReset) {
        object.signalled = false;
    }
}

// The calling thread's object when it is a simulated thread; other threads
// (a test's own) keep their priority here.
thread_local Object* t_self = nullptr;
thread_local int32_t t_priority = 0;

// Caller holds the kernel lock.
int32_t* PriorityOf(plat::Handle thread);
const plat::Handle kCurrentThread = reinterpret_cast<plat::Handle>(static_cast<intptr_t>(-2));

// With the kernel lock held: until ready() (kWaitObject0) or the clock
// passes milliseconds (kWaitTimeout).
template <class Ready>
uint32_t WaitLocked(std::unique_lock<std::mutex>& guard, uint32_t milliseconds, const Ready& ready) {
    Kernel& k = K();
    const uint64_t deadline = k.now + milliseconds;
    for (;;) {
        if (ready()) return plat::kWaitObject0;
        if (milliseconds != plat::kInfinite && k.now >= deadline) return plat::kWaitTimeout;
        ++k.waiters;
        k.changed.wait(guard);
        --k.waiters;
    }
}

}  // namespace

namespace plat {

Handle CreateEventW(bool manualReset, bool initialState) {
    auto object = std::make_shared<Object>(Object::Kind::Event);
    object->manualReset = manualReset;
    object->signalled = initialState;
    return Insert(std::move(object));
}

static bool SetSignal(Handle event, bool value) {
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    auto object = Find(event);
    if (!object || object->kind != Object::Kind::Event) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    object->signalled = value;
    if (value) {
        k.changed.notify_all();
    }
    return true;
}

bool SetEvent(Handle event) { return SetSignal(event, true); }
bool ResetEvent(Handle event) { return SetSignal(event, false); }

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
    Kernel& k = K();
    std::unique_lock<std::mutex> guard(k.lock);
    auto object = Find(handle);
    if (!object) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
    }
    if (object->kind == Object::Kind::Payload) {
        guard.unlock();
        return object->payload->Wait(milliseconds);
    }
    return WaitLocked(guard, milliseconds, [&] {
        if (!Signalled(*object)) return false;
        Consume(*object);
        return true;
    });
}

bool CloseHandle(Handle handle) {
    std::shared_ptr<Object> object;  // released outside the lock
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    auto it = k.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == k.handles.end()) {
        sim::detail::Stray("CloseHandle");
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    object = std::move(it->second);
    k.handles.erase(it);
    return true;
}

Handle CreateThread(ThreadProc proc, void* arg, uint32_t* threadId) {
    auto object = std::make_shared<Object>(Object::Kind::Thread);
    const uint32_t id = g_nextThreadId.fetch_add(4);
    Kernel& k = K();
    static const bool joinAtExit = (std::atexit(JoinSystemThreadsAtExit), true);
    (void)joinAtExit;
    {
        // Not under the kernel lock: a finishing thread's last steps (its
        // thread-local destructors) may still take it.
        std::lock_guard<std::mutex> threadsGuard(SystemThreadsLock());
        ReapSystemThreads();
    }
    // The thread keeps its object alive until it has signalled it.
    std::unique_lock<std::mutex> guard(k.lock);
    try {
        std::lock_guard<std::mutex> threadsGuard(SystemThreadsLock());
        auto system = std::make_unique<SystemThread>();
        SystemThread* record = system.get();
        system->thread = std::thread([object, proc, arg, id, record]() mutable {
            t_threadId = id;
            t_self = object.get();
            const uint32_t code = proc(arg);
            record->returned = true;
            {
                std::lock_guard<std::mutex> done(K().lock);
                object->exitCode = code;
                object->signalled = true;
                K().changed.notify_all();
            }
            object.reset();
            record->done = true;
        });
        SystemThreads().push_back(std::move(system));
    } catch (...) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    guard.unlock();
    if (threadId) {
        *threadId = id;
    }
    return Insert(std::move(object));
}

bool GetExitCodeThread(Handle thread, uint32_t* exitCode) {
    std::lock_guard<std::mutex> guard(K().lock);
    auto object = Find(thread);
    if (!object || object->kind != Object::Kind::Thread || !exitCode) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    *exitCode = object->exitCode;
    return true;
}

uint32_t GetCurrentThreadId() {
    if (t_threadId == 0) {
        t_threadId = g_nextThreadId.fetch_add(4);
    }
    return t_threadId;
}

Handle CreateWaitableTimerW(bool manualReset) {
    if (auto failure = sim::detail::Call("CreateWaitableTimerW")) {
        SetLastError(static_cast<uint32_t>(*failure));
        return nullptr;
    }
    auto object = std::make_shared<Object>(Object::Kind::Timer);
    object->manualReset = manualReset;
    return Insert(std::move(object));
}

bool SetWaitableTimer(Handle timer, int64_t dueTime, int32_t periodMs) {
    if (auto failure = sim::detail::Call("SetWaitableTimer", std::to_string(dueTime))) {
        SetLastError(static_cast<uint32_t>(*failure));
        return false;
    }
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    auto object = Find(timer);
    if (!object || object->kind != Object::Kind::Timer) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (dueTime > 0 || periodMs < 0) {
        // Absolute due times would need the system time; nothing here asks for one.
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Rounded up: a timer never comes due before its time.
    const uint64_t relative = (static_cast<uint64_t>(-(dueTime + 1)) + 1 + 9999) / 10000;
    object->signalled = false;
    object->armed = true;
    object->due = k.now + relative;
    object->period = static_cast<uint32_t>(periodMs);
    k.changed.notify_all();
    return true;
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t milliseconds) {
    if (auto failure = sim::detail::Call("WaitForMultipleObjects")) {
        SetLastError(static_cast<uint32_t>(*failure));
        return kWaitFailed;
    }
    constexpr uint32_t kMaximumWaitObjects = 64;
    if (count == 0 || count > kMaximumWaitObjects || handles == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    Kernel& k = K();
    std::unique_lock<std::mutex> guard(k.lock);
    std::vector<std::shared_ptr<Object>> objects;
    for (uint32_t i = 0; i < count; ++i) {
        auto object = Find(handles[i]);
        if (!object || object->kind == Object::Kind::Payload) {
            SetLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
        objects.push_back(std::move(object));
    }
    const uint64_t deadline = k.now + milliseconds;
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (auto& object : objects) all = Signalled(*object) && all;
            if (all) {
                for (auto& object : objects) Consume(*object);
                return kWaitObject0;
            }
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                if (Signalled(*objects[i])) {
                    Consume(*objects[i]);
                    return kWaitObject0 + i;
                }
            }
        }
        if (milliseconds != kInfinite && k.now >= deadline) {
            return kWaitTimeout;
        }
        ++k.waiters;
        k.changed.wait(guard);
        --k.waiters;
    }
}

Handle GetCurrentThread() { return kCurrentThread; }

int32_t GetThreadPriority(Handle thread) {
    std::lock_guard<std::mutex> guard(K().lock);
    int32_t* priority = PriorityOf(thread);
    if (priority == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return kThreadPriorityErrorReturn;
    }
    return *priority;
}

bool SetThreadPriority(Handle thread, int32_t priority) {
    if (auto failure = sim::detail::Call("SetThreadPriority", std::to_string(priority))) {
        SetLastError(static_cast<uint32_t>(*failure));
        return false;
    }
    // THREAD_PRIORITY_IDLE (-15), LOWEST (-2) to HIGHEST (2), TIME_CRITICAL (15).
    if (!(priority == -15 || priority == 15 || (priority >= -2 && priority <= 2))) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::lock_guard<std::mutex> guard(K().lock);
    int32_t* slot = PriorityOf(thread);
    if (slot == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    *slot = priority;
    return true;
}

uint32_t GetTickCount() {
    std::lock_guard<std::mutex> guard(K().lock);
    return static_cast<uint32_t>(K().now);
}

}  // namespace plat

namespace {
int32_t* PriorityOf(plat::Handle thread) {
    if (thread == kCurrentThread) {
        return t_self != nullptr ? &t_self->priority : &t_priority;
    }
    auto object = Find(thread);
    return object && object->kind == Object::Kind::Thread ? &object->priority : nullptr;
}
}  // namespace

namespace sim::detail {

uint32_t HandleObject::Wait(uint32_t) {
    plat::SetLastError(plat::kErrorInvalidHandle);
    return plat::kWaitFailed;
}

plat::Handle NewHandle(std::unique_ptr<HandleObject> payload) {
    auto object = std::make_shared<Object>(Object::Kind::Payload);
    object->payload = std::move(payload);
    return Insert(std::move(object));
}

HandleObject* Lookup(plat::Handle h) {
    std::lock_guard<std::mutex> guard(K().lock);
    auto object = Find(h);
    return object && object->kind == Object::Kind::Payload ? object->payload.get() : nullptr;
}

void ClosePayloadHandles() {
    std::vector<std::shared_ptr<Object>> closed;  // destroyed outside the lock
    std::lock_guard<std::mutex> guard(K().lock);
    for (auto it = K().handles.begin(); it != K().handles.end();) {
        if (it->second->kind == Object::Kind::Payload) {
            closed.push_back(std::move(it->second));
            it = K().handles.erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t KernelWait(const std::function<bool()>& ready, uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(K().lock);
    return WaitLocked(guard, milliseconds, ready);
}

void KernelChange(const std::function<void()>& change) {
    std::lock_guard<std::mutex> guard(K().lock);
    change();
    K().changed.notify_all();
}

void SetClock(uint64_t milliseconds) {
    std::lock_guard<std::mutex> guard(K().lock);
    K().now = milliseconds;
    K().changed.notify_all();
}

uint64_t Clock() {
    std::lock_guard<std::mutex> guard(K().lock);
    return K().now;
}

void AdvanceClockBy(uint64_t milliseconds) {
    std::lock_guard<std::mutex> guard(K().lock);
    K().now += milliseconds;
    K().changed.notify_all();
}

}  // namespace sim::detail

namespace sim {

void AdvanceClock(uint32_t milliseconds) {
    std::lock_guard<std::mutex> guard(K().lock);
    K().now += milliseconds;
    K().changed.notify_all();
}

uint32_t Now() { return plat::GetTickCount(); }

int32_t LiveHandles() {
    std::lock_guard<std::mutex> guard(K().lock);
    return static_cast<int32_t>(K().handles.size());
}

int32_t BlockedWaiters() {
    std::lock_guard<std::mutex> guard(K().lock);
    return K().waiters;
}

}  // namespace sim
