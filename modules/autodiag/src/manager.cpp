#include "manager.h"

#include <cstring>
#include <new>

#include <tarv/agent/birqgp.h>
#include <tarv/agent/config_items.h>
#include <tarv/platform/clock.h>
#include <tarv/platform/thread.h>

#include "guest.h"
#include "items.h"
#include "periphery.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0x70E792D5, 0xE5E5, 0x456A,
                                     {0x91, 0xBF, 0xA4, 0x4D, 0xED, 0x9D, 0x5D, 0x40}};

// The published manager, and the lock that hands out references to it.
CLock& PublishLock() {
    static CLock lock;
    return lock;
}
CDiagnosticManager* g_published TARV_GUARDED_BY(PublishLock()) = nullptr;

// The locks this thread holds of the manager, for the order check.
thread_local int32_t t_mainDepth = 0;
thread_local int32_t t_scDepth = 0;
volatile int32_t g_orderRefusals = 0;

// Checks run below normal priority; the thread gets back the priority it had.
class BelowNormalPriority {
public:
    BelowNormalPriority() : saved_(plat::GetThreadPriority(plat::GetCurrentThread())) {
        if (saved_ == plat::kThreadPriorityErrorReturn) {
            saved_ = plat::kThreadPriorityNormal;
        }
        plat::SetThreadPriority(plat::GetCurrentThread(), plat::kThreadPriorityBelowNormal);
    }
    ~BelowNormalPriority() { plat::SetThreadPriority(plat::GetCurrentThread(), saved_); }
    BelowNormalPriority(const BelowNormalPriority&) = delete;
    BelowNormalPriority& operator=(const BelowNormalPriority&) = delete;

private:
    int32_t saved_;
};

}  // namespace

// ---- life -------------------------------------------------------------------------

CDiagnosticManager::CDiagnosticManager(CModDovazCfgMgr* owner)
    : owner_(owner), store_(plat::GetTickCount()) {}

CDiagnosticManager::~CDiagnosticManager() { delete session_; }

CDiagnosticManager* CDiagnosticManager::Create(CModDovazCfgMgr* owner) {
    if (owner == nullptr) {
        return nullptr;
    }
    auto* manager = new (std::nothrow) CDiagnosticManager(owner);
    if (manager == nullptr) {
        TraceError(kTraceSource, 1, u"manager: no memory");
        return nullptr;
    }
    try {
        manager->session_ = new CConfigSession(owner->Host(), COMPONENT_HOST_SERVICES);
        uint32_t edition = 0;
        if (ReadConfigUInt32(manager->session_->GetTransport(), 0, kCfgProductEdition, &edition) >= 0) {
            manager->edition_ = edition;
        } else {
            TraceInfo(kTraceSource, 2, u"manager: product edition unreadable");
        }
    } catch (...) {
        // Without its configuration access the upkeep reads nothing; the checks still run.
        TraceError(kTraceSource, 3, u"manager: configuration access failed");
    }
    return manager;
}

CDiagnosticManager* CDiagnosticManager::Acquire() {
    CLockGuard guard(PublishLock());
    if (g_published != nullptr) {
        g_published->AddRef();
    }
    return g_published;
}

bool CDiagnosticManager::Publish() {
    CLockGuard guard(PublishLock());
    if (g_published != nullptr) {
        return g_published == this;
    }
    g_published = this;
    return true;
}

void CDiagnosticManager::Destroy(CDiagnosticManager* unpublished) {
    CDiagnosticManager* manager = unpublished;
    {
        CLockGuard guard(PublishLock());
        if (manager == nullptr || manager == g_published) {
            manager = g_published;
            g_published = nullptr;
        }
    }
    if (manager == nullptr) {
        return;
    }
    manager->EndSecurityCenterThread();
    try {
        Periphery().ReleaseSecurityCenter(*manager);
    } catch (...) {
    }
    manager->Release();
}

void CDiagnosticManager::AddRef() { plat::InterlockedIncrement(&count_); }

void CDiagnosticManager::Release() {
    if (plat::InterlockedDecrement(&count_) == 0) {
        delete this;
    }
}

bool CDiagnosticManager::LoadCatalog(ITarvHost* host) {
    catalogLoaded_ = false;
    if (host == nullptr) {
        return false;
    }
    {
        TarvPtr<IResourceProvider> resources = TarvQuery<IResourceProvider>(host);
        if (!catalog_.LoadText(resources.Get())) {
            return false;
        }
    }  // the provider is given back once the text is read
    void* parser = nullptr;
    if (host->QueryInterface(IXmlService::kIid, &parser) < 0) {
        parser = nullptr;
    }
    catalogLoaded_ = catalog_.Parse(static_cast<IXmlService*>(parser));
    return catalogLoaded_;
}

// ---- the lock order ---------------------------------------------------------------------

CDiagnosticManager::MainLockGuard::MainLockGuard(CDiagnosticManager& manager)
    : manager_(manager), taken_(!(t_scDepth > 0 && t_mainDepth == 0)) {
    if (!taken_) {
        plat::InterlockedIncrement(&g_orderRefusals);
        TraceError(kTraceSource, 4, u"manager: main lock asked for under the Security Center lock");
        return;
    }
    plat::EnterCriticalSection(manager_.mainLock_.Get());
    ++t_mainDepth;
}

CDiagnosticManager::MainLockGuard::~MainLockGuard() {
    if (taken_) {
        --t_mainDepth;
        plat::LeaveCriticalSection(manager_.mainLock_.Get());
    }
}

CDiagnosticManager::SecurityCenterLockGuard::SecurityCenterLockGuard(CDiagnosticManager& manager)
    : manager_(manager) {
    plat::EnterCriticalSection(manager_.scLock_.Get());
    ++t_scDepth;
}

CDiagnosticManager::SecurityCenterLockGuard::~SecurityCenterLockGuard() {
    --t_scDepth;
    plat::LeaveCriticalSection(manager_.scLock_.Get());
}

bool CDiagnosticManager::AcceptsGroup(uint32_t groupId) {
    return (groupId >= 1 && groupId <= 4) || groupId == 6 || groupId == 7;
}

uint32_t CDiagnosticManager::LockOrderRefusals() {
    return static_cast<uint32_t>(__atomic_load_n(&g_orderRefusals, __ATOMIC_SEQ_CST));
}

// ---- checking -------------------------------------------------------------------------

bool CDiagnosticManager::CheckOne(uint32_t itemId, int32_t pair[2]) {
    pair[0] = 0;
    pair[1] = 0;
    TarvPtr<IDiagnostic> provider = ItemProvider(owner_->Host(), itemId);
    if (!provider) {
        TraceInfo(kTraceSource, 10, u"check: no provider for item", itemId);
        return false;
    }
    if (provider->Check(itemId, pair) == 0) {
        TraceInfo(kTraceSource, 11, u"check: the provider's check failed for item", itemId);
        return false;
    }
    return true;
}

uint32_t CDiagnosticManager::GroupFor(uint32_t itemId) const {
    uint32_t groupId = 0;  // an item no logical group lists
    catalog_.GroupOfItem(itemId, &groupId);
    return groupId;
}

double CDiagnosticManager::PercentFor(uint32_t itemId, int32_t errorId) const {
    double percent = 0.0;
    catalog_.PercentOf(itemId, errorId, &percent);
    return percent;
}

void CDiagnosticManager::SideAction(const StatusEntry& entry, bool memoryRepair) {
    const ItemRow* row = FindItem(entry.itemId);
    if (row == nullptr) {
        return;
    }
    IDovazPeriphery& periphery = Periphery();
    if (row->action == SideAction::kAntivirusState) {
        periphery.UpdateAntivirusState(*this);
    } else if (row->action == SideAction::kFirewallState) {
        periphery.UpdateFirewallState(*this);
    } else if (memoryRepair && row->action == SideAction::kMemoryRepair &&
               entry.errorId == row->repairError) {
        periphery.RepairMemory(entry.errorId);
    }
}

uint32_t CDiagnosticManager::DoDiagnostic() {
    MainLockGuard lock(*this);
    if (!lock) {
        return kDiagnosticDone;
    }
    try {
        BelowNormalPriority below;
        std::vector<StatusEntry> changes;
        for (uint32_t itemId : catalog_.Hierarchy()) {
            int32_t pair[2];
            CheckOne(itemId, pair);
            // Changed when what the cycle last acted on or what the store
            // holds differs from the fresh error id: a change another road
            // stored is still reported, acted on and written to the report
            // file here, and a store another road left behind is put right.
            auto mark = acted_.find(itemId);
            StatusEntry stored;
            if (mark != acted_.end() && mark->second == pair[0] && store_.Find(itemId, &stored) &&
                stored.errorId == pair[0]) {
                continue;
            }
            const StatusEntry entry{itemId, GroupFor(itemId), pair[0], pair[1],
                                    PercentFor(itemId, pair[0])};
            changes.push_back(entry);
            store_.Store(entry);
            acted_[itemId] = entry.errorId;
            SideAction(entry, true);
        }
        if (!changes.empty()) {
            Periphery().SendChangeReport(*this, changes.data(), changes.size());
            Periphery().WriteDiagnosticFile(*this);
        }
    } catch (...) {
        TraceError(kTraceSource, 12, u"cycle: stopped by an allocation failure");
    }
    return kDiagnosticDone;
}

uint32_t CDiagnosticManager::CheckGroup(uint32_t groupId) {
    if (!AcceptsGroup(groupId)) {
        return kDiagnosticInvalidGroup;
    }
    MainLockGuard lock(*this);
    if (!lock) {
        return kDiagnosticDone;
    }
    try {
        BelowNormalPriority below;
        if (const std::vector<uint32_t>* items = catalog_.Group(groupId)) {
            for (uint32_t itemId : *items) {
                int32_t pair[2];
                CheckOne(itemId, pair);
                store_.Store({itemId, groupId, pair[0], pair[1], PercentFor(itemId, pair[0])});
            }
        }
    } catch (...) {
        TraceError(kTraceSource, 13, u"group check: stopped by an allocation failure", groupId);
    }
    return kDiagnosticDone;
}

uint32_t CDiagnosticManager::CheckItem(uint32_t itemId) {
    if (!IsValidItem(itemId)) {
        return kDiagnosticInvalidItem;
    }
    MainLockGuard lock(*this);
    if (!lock) {
        return kDiagnosticCheckFailed;
    }
    try {
        BelowNormalPriority below;
        int32_t pair[2];
        if (!CheckOne(itemId, pair)) {
            return kDiagnosticCheckFailed;
        }
        store_.Store({itemId, GroupFor(itemId), pair[0], pair[1], PercentFor(itemId, pair[0])});
        return kDiagnosticDone;
    } catch (...) {
        return kDiagnosticCheckFailed;
    }
}

// A zero-filled array of the list's length for the caller, who frees it with
// FreeInfo; kDiagnosticDone, or kDiagnosticNoEntry with nothing handed out.
uint32_t CDiagnosticManager::HandOut(const std::vector<uint32_t>& items, uint16_t* count,
                                     StatusEntry** out) {
    *count = 0;
    *out = nullptr;
    if (items.empty()) {
        return kDiagnosticDone;
    }
    // The catalog keeps its lists within the 16-bit count.
    const size_t n = items.size() > 0xFFFF ? 0xFFFF : items.size();
    void* block = ::operator new(n * sizeof(StatusEntry), std::nothrow);
    if (block == nullptr) {
        TraceError(kTraceSource, 14, u"info: no memory for records", static_cast<int64_t>(n));
        return kDiagnosticNoEntry;
    }
    std::memset(block, 0, n * sizeof(StatusEntry));
    *out = static_cast<StatusEntry*>(block);
    *count = static_cast<uint16_t>(n);
    return kDiagnosticDone;
}

bool CDiagnosticManager::CopyStored(const std::vector<uint32_t>& items, uint16_t count,
                                    StatusEntry* out) const {
    for (uint16_t i = 0; i < count; ++i) {
        if (!store_.Find(items[i], &out[i])) {
            return false;
        }
    }
    return true;
}

void CDiagnosticManager::FreeInfo(void** array) {
    if (array != nullptr && *array != nullptr) {
        ::operator delete(*array);
    }
}

uint32_t CDiagnosticManager::GetDiagnosticInfo(bool refresh, uint16_t* count, StatusEntry** out,
                                               double* health, uint32_t* sequence) {
    if (count == nullptr || out == nullptr) {
        return kDiagnosticNoEntry;
    }
    *count = 0;
    *out = nullptr;
    MainLockGuard lock(*this);
    if (!lock) {
        return kDiagnosticNoEntry;
    }
    const std::vector<uint32_t>& order = catalog_.Hierarchy();
    if (HandOut(order, count, out) != kDiagnosticDone) {
        return kDiagnosticNoEntry;
    }
    if (sequence != nullptr) {
        *sequence = store_.Sequence();
    }
    try {
        if (!refresh) {
            if (!CopyStored(order, *count, *out)) {
                return kDiagnosticNoEntry;  // the array stays handed out
            }
        } else {
            BelowNormalPriority below;
            std::vector<StatusEntry> changes;
            for (uint16_t i = 0; i < *count; ++i) {
                const uint32_t itemId = order[i];
                int32_t pair[2];
                CheckOne(itemId, pair);
                StatusEntry& record = (*out)[i];
                record = {itemId, GroupFor(itemId), pair[0], pair[1], PercentFor(itemId, pair[0])};
                StatusEntry stored;
                const bool had = store_.Find(itemId, &stored);
                store_.Store(record);
                if (!had || stored.errorId != record.errorId) {
                    changes.push_back(record);
                    SideAction(record, false);
                }
            }
            if (!changes.empty()) {
                Periphery().SendChangeReport(*this, changes.data(), changes.size());
            }
        }
        if (health != nullptr) {
            *health = store_.GlobalHealth();
        }
        return kDiagnosticDone;
    } catch (...) {
        TraceError(kTraceSource, 15, u"info: stopped by an allocation failure");
        return kDiagnosticNoEntry;
    }
}

uint32_t CDiagnosticManager::GetItemGroupInfo(uint32_t groupId, bool refresh, uint16_t* count,
                                              StatusEntry** out, double* health) {
    if (!AcceptsGroup(groupId)) {
        return kDiagnosticInvalidGroup;
    }
    if (count == nullptr || out == nullptr) {
        return kDiagnosticNoEntry;
    }
    *count = 0;
    *out = nullptr;
    MainLockGuard lock(*this);
    if (!lock) {
        return kDiagnosticNoEntry;
    }
    static const std::vector<uint32_t> kNone;
    const std::vector<uint32_t>* group = catalog_.Group(groupId);
    const std::vector<uint32_t>& items = group != nullptr ? *group : kNone;
    if (HandOut(items, count, out) != kDiagnosticDone) {
        return kDiagnosticNoEntry;
    }
    try {
        if (!refresh) {
            if (!CopyStored(items, *count, *out)) {
                return kDiagnosticNoEntry;
            }
        } else {
            BelowNormalPriority below;
            for (uint16_t i = 0; i < *count; ++i) {
                const uint32_t itemId = items[i];
                int32_t pair[2];
                CheckOne(itemId, pair);
                StatusEntry& record = (*out)[i];
                record = {itemId, groupId, pair[0], pair[1], PercentFor(itemId, pair[0])};
                store_.Store(record);
            }
        }
        if (health != nullptr) {
            *health = store_.GroupHealth(groupId);
        }
        return kDiagnosticDone;
    } catch (...) {
        TraceError(kTraceSource, 16, u"group info: stopped by an allocation failure", groupId);
        return kDiagnosticNoEntry;
    }
}

uint32_t CDiagnosticManager::GetItemInfo(uint32_t itemId, bool refresh, int32_t* pair) {
    if (!IsValidItem(itemId)) {
        return kDiagnosticInvalidItem;
    }
    if (pair == nullptr) {
        return kDiagnosticCheckFailed;
    }
    pair[0] = 0;
    pair[1] = 0;
    MainLockGuard lock(*this);
    if (!lock) {
        return kDiagnosticCheckFailed;
    }
    try {
        if (!refresh) {
            StatusEntry stored;
            if (!store_.Find(itemId, &stored)) {
                return kDiagnosticNoEntry;
            }
            pair[0] = stored.errorId;
            pair[1] = stored.extendedInfo;
            return kDiagnosticDone;
        }
        BelowNormalPriority below;
        if (!CheckOne(itemId, pair)) {
            return kDiagnosticCheckFailed;
        }
        store_.Store({itemId, GroupFor(itemId), pair[0], pair[1], PercentFor(itemId, pair[0])});
        return kDiagnosticDone;
    } catch (...) {
        return kDiagnosticCheckFailed;
    }
}

void CDiagnosticManager::ItemStatusChanged(StatusEntry* entry) {
    if (entry == nullptr) {
        return;
    }
    MainLockGuard lock(*this);
    if (!lock) {
        return;
    }
    try {
        StatusEntry stored;
        const bool had = store_.Find(entry->itemId, &stored);
        entry->percent = PercentFor(entry->itemId, entry->errorId);
        store_.Store(*entry);
        if (!had || stored.errorId != entry->errorId) {
            Periphery().SendChangeReport(*this, entry, 1);
        }
    } catch (...) {
        TraceError(kTraceSource, 17, u"status: not stored, no memory", entry->itemId);
    }
}

// ---- the Security Center thread ---------------------------------------------------------

void CDiagnosticManager::StartSecurityCenterThread(bool refreshAfterwards) {
    if (owner_->SecurityCenterIntegration()) {
        SetRefreshAfterUpdate(refreshAfterwards);
        SetSkipQuery(false);
    }
    CLockGuard guard(recordLock_);
    if (closing_) {
        return;
    }
    if (scThread_ != nullptr && !scFinished_) {
        scPending_ = true;  // the running one goes once more, with what is set now
        return;
    }
    if (scThread_ != nullptr) {
        // Finished: it only has to return; its handle is closed by its owner, here.
        HVRS_WaitForSingleObject_TC(scThread_, plat::kInfinite, 0, 0, 0);
        plat::CloseHandle(scThread_);
        scThread_ = nullptr;
    }
    HVRS_HANDLE thread = nullptr;
    scFinished_ = false;
    if (HVRS_ThreadCreate_TC(&thread, SecurityCenterThreadMain, this, 0, 0, 0) != 0) {
        scThread_ = thread;
    } else {
        TraceError(kTraceSource, 20, u"security center: thread not started");
    }
}

bool CDiagnosticManager::SecurityCenterThreadRecorded() {
    CLockGuard guard(recordLock_);
    return scThread_ != nullptr && !scFinished_;
}

uint32_t BIRQGP_THREADPROC_CC CDiagnosticManager::SecurityCenterThreadMain(void* argument) {
    auto* manager = static_cast<CDiagnosticManager*>(argument);
    for (;;) {
        try {
            if (manager->owner_->SecurityCenterIntegration()) {
                Periphery().RefreshRegistration(*manager);
            } else {
                Periphery().RemoveRegistration(*manager);
            }
        } catch (...) {
            TraceError(kTraceSource, 21, u"security center: upkeep stopped by an exception");
        }
        CLockGuard guard(manager->recordLock_);
        if (manager->scPending_ && !manager->closing_) {
            manager->scPending_ = false;
            continue;
        }
        manager->scPending_ = false;
        manager->scFinished_ = true;
        return 0;
    }
}

void CDiagnosticManager::EndSecurityCenterThread() {
    plat::Handle thread = nullptr;
    {
        CLockGuard guard(recordLock_);
        closing_ = true;
        scPending_ = false;
        thread = scThread_;
        scThread_ = nullptr;
    }
    if (thread != nullptr) {
        HVRS_WaitForSingleObject_TC(thread, plat::kInfinite, 0, 0, 0);
        plat::CloseHandle(thread);
    }
}

}  // namespace autodiag
