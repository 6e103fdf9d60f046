// CDiagnosticManager: the process's one diagnostic manager. Owns the catalog
// and the status store, runs the item checks through the providers, finds
// the changes and hands them to the periphery.
//
// Start makes it and publishes it once its catalog is loaded; from then on
// Acquire hands out counted references and nobody else creates one. Stop
// ends its Security Center thread and drops the module's reference; a
// caller still inside keeps it alive until it leaves.
//
// Locks, in the module's one order: the main lock serialises every
// operation; the Security Center lock comes after it, never before: an
// operation asked for on a thread that holds the Security Center lock but
// not the main lock is refused. The locks of one file or one record come
// last and are held across no host call: the report writer's (its writer
// takes the main lock first), the library binding's, the Security Center
// thread's record, the memory diagnostic's, the publication's. The guest's
// module lock and the log's are taken with none of these. The catalog is
// read-only while published and is read without a lock. The clang builds
// check these rules (thread_safety.h): what each lock guards, what needs
// the main lock held, and the order of the main lock, the Security Center
// lock, the thread record's lock and the report writer's.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include <tarv/agent/birqgp.h>
#include <tarv/agent/host.h>
#include <tarv/framework/configurable.h>
#include <tarv/framework/lock.h>
#include <tarv/platform/handle.h>

#include "catalog.h"
#include "status_store.h"

namespace autodiag {

class CModDovazCfgMgr;

class CDiagnosticManager {
public:
    // A new manager for the guest whose configuration it reads; not yet
    // published. Null when it cannot be made.
    static CDiagnosticManager* Create(CModDovazCfgMgr* owner);
    // The published manager with a reference for the caller, or null.
    static CDiagnosticManager* Acquire();
    // Makes a manager whose catalog loaded the one Acquire answers; false
    // (nothing changed) when another is published.
    bool Publish();
    // Stop's teardown of the published manager (or of `unpublished`, a
    // manager whose Start failed): no new Security Center thread, the
    // running one waited for, the upkeep's holdings released, the module's
    // reference dropped.
    static void Destroy(CDiagnosticManager* unpublished = nullptr);

    void AddRef();
    void Release();

    // The catalog text from the host's resource service, parsed by its XML service.
    bool LoadCatalog(ITarvHost* host);
    bool CatalogLoaded() const { return catalogLoaded_; }

    // The groups CheckGroup and GetItemGroupInfo take: 1-4, 6 and 7.
    static bool AcceptsGroup(uint32_t groupId);

    // ---- operations: answers are the codes of IDiagnosticManager ----------
    uint32_t DoDiagnostic();
    uint32_t CheckGroup(uint32_t groupId);
    uint32_t CheckItem(uint32_t itemId);
    uint32_t GetDiagnosticInfo(bool refresh, uint16_t* count, StatusEntry** out, double* health,
                               uint32_t* sequence);
    uint32_t GetItemGroupInfo(uint32_t groupId, bool refresh, uint16_t* count, StatusEntry** out,
                              double* health);
    static void FreeInfo(void** array);
    uint32_t GetItemInfo(uint32_t itemId, bool refresh, int32_t* pair);
    // Stores a status from a status list or the worker's end; reports a change of error id.
    void ItemStatusChanged(StatusEntry* entry);

    // ---- what the periphery reads -------------------------------------------
    const CDiagnosticCatalog& Catalog() const { return catalog_; }
    CDiagnosticStatusStore& Store() TARV_REQUIRES(mainLock_) { return store_; }
    CModDovazCfgMgr& Owner() const { return *owner_; }
    CConfigSession* Session() const { return session_; }
    uint32_t Edition() const { return edition_; }
    // The main lock's section, for a look whether it is free; it is taken
    // through MainLockGuard only.
    plat::CriticalSection* MainLock() TARV_RETURN_CAPABILITY(mainLock_) { return mainLock_.Get(); }

    // The Security Center upkeep's state, shared by its threads: the failed
    // registrations, removals and updates in a row (the first success
    // clears them), whether the next refresh skips its query of what is
    // registered, and whether it updates both states afterwards. Each Take
    // clears the flag and answers what it held.
    uint32_t SecurityCenterFailures() const { return scFailures_.load(); }
    uint32_t CountSecurityCenterFailure() { return scFailures_.fetch_add(1) + 1; }
    void ClearSecurityCenterFailures() { scFailures_.store(0); }
    void SetSkipQuery(bool skip) { skipQuery_.store(skip); }
    bool SkipQuery() const { return skipQuery_.load(); }
    bool TakeSkipQuery() { return skipQuery_.exchange(false); }
    void SetRefreshAfterUpdate(bool refresh) { refreshAfterUpdate_.store(refresh); }
    bool RefreshAfterUpdate() const { return refreshAfterUpdate_.load(); }
    bool TakeRefreshAfterUpdate() { return refreshAfterUpdate_.exchange(false); }

    // At most one Security Center thread, recorded here: a request while it
    // runs makes it run once more when it ends, with the values then set.
    void StartSecurityCenterThread(bool refreshAfterwards);
    bool SecurityCenterThreadRecorded();

    // Lock guards that keep the order main lock, then Security Center lock.
    // A refused main lock counts as taken for the analysis: its holder
    // tests it and returns at once.
    class TARV_SCOPED_CAPABILITY MainLockGuard {
    public:
        explicit MainLockGuard(CDiagnosticManager& manager) TARV_ACQUIRE(manager.mainLock_)
            TARV_NO_THREAD_SAFETY_ANALYSIS;
        ~MainLockGuard() TARV_RELEASE() TARV_NO_THREAD_SAFETY_ANALYSIS;
        MainLockGuard(const MainLockGuard&) = delete;
        MainLockGuard& operator=(const MainLockGuard&) = delete;
        // False when taking it would have inverted the order: not taken.
        explicit operator bool() const { return taken_; }

    private:
        CDiagnosticManager& manager_;
        bool taken_;
    };
    class TARV_SCOPED_CAPABILITY SecurityCenterLockGuard {
    public:
        explicit SecurityCenterLockGuard(CDiagnosticManager& manager) TARV_ACQUIRE(manager.scLock_)
            TARV_NO_THREAD_SAFETY_ANALYSIS;
        ~SecurityCenterLockGuard() TARV_RELEASE() TARV_NO_THREAD_SAFETY_ANALYSIS;
        SecurityCenterLockGuard(const SecurityCenterLockGuard&) = delete;
        SecurityCenterLockGuard& operator=(const SecurityCenterLockGuard&) = delete;

    private:
        CDiagnosticManager& manager_;
    };
    // Operations refused because the calling thread held the locks in the wrong order.
    static uint32_t LockOrderRefusals();

private:
    explicit CDiagnosticManager(CModDovazCfgMgr* owner);
    ~CDiagnosticManager();

    bool CheckOne(uint32_t itemId, int32_t pair[2]);
    uint32_t GroupFor(uint32_t itemId) const;
    double PercentFor(uint32_t itemId, int32_t errorId) const;
    void SideAction(const StatusEntry& entry, bool memoryRepair);
    uint32_t HandOut(const std::vector<uint32_t>& items, uint16_t* count, StatusEntry** out);
    // The stored entries of the first count items; false at the first without one.
    bool CopyStored(const std::vector<uint32_t>& items, uint16_t count, StatusEntry* out) const
        TARV_REQUIRES(mainLock_);
    void EndSecurityCenterThread();
    static uint32_t BIRQGP_THREADPROC_CC SecurityCenterThreadMain(void* manager);

    // The report file's writer takes its own lock after the main lock.
    friend void WriteDiagnosticFile(CDiagnosticManager& manager);

    volatile int32_t count_ = 1;
    CModDovazCfgMgr* owner_;
    CLock mainLock_;
    CLock scLock_ TARV_ACQUIRED_AFTER(mainLock_);
    CDiagnosticCatalog catalog_;
    CDiagnosticStatusStore store_ TARV_GUARDED_BY(mainLock_);
    // The error id each item's last change was acted on with (report, side
    // action, report file) by the check cycle.
    std::map<uint32_t, int32_t> acted_ TARV_GUARDED_BY(mainLock_);
    bool catalogLoaded_ = false;
    uint32_t edition_ = 0;
    CConfigSession* session_ = nullptr;
    std::atomic<uint32_t> scFailures_{0};
    std::atomic<bool> skipQuery_{false};
    std::atomic<bool> refreshAfterUpdate_{false};
    // The Security Center thread's record, under its own lock, which is
    // taken last and held across no call out.
    CLock recordLock_ TARV_ACQUIRED_AFTER(mainLock_, scLock_);
    plat::Handle scThread_ TARV_GUARDED_BY(recordLock_) = nullptr;
    bool scFinished_ TARV_GUARDED_BY(recordLock_) = false;
    bool scPending_ TARV_GUARDED_BY(recordLock_) = false;
    bool closing_ TARV_GUARDED_BY(recordLock_) = false;
};

// A counted reference to the manager, released when it goes.
class CManagerRef {
public:
    CManagerRef() : manager_(CDiagnosticManager::Acquire()) {}
    ~CManagerRef() {
        if (manager_ != nullptr) manager_->Release();
    }
    CManagerRef(const CManagerRef&) = delete;
    CManagerRef& operator=(const CManagerRef&) = delete;
    explicit operator bool() const { return manager_ != nullptr; }
    CDiagnosticManager* operator->() const { return manager_; }
    CDiagnosticManager& operator*() const { return *manager_; }

private:
    CDiagnosticManager* manager_;
};

}  // namespace autodiag
