// The one plug-in instance behind the exports, the module lock and the
// module's own state.
#pragma once

#include <cstdint>

#include <tarv/agent/zelkutil.h>
#include <tarv/platform/module.h>
#include <tarv/platform/sync.h>

#include "zelk.h"

namespace zelk {

// The module lock's critical section (thread_safety.h names it as the lock).
plat::CriticalSection& ModuleLockSection();

struct PluginInstance {
    volatile int32_t referenceCount;
    // One reference of the plug-in's own, or null.
    NSZelkUtil::IVMRRVTManager* manager TARV_GUARDED_BY(ModuleLockSection());
};

// Set up at process attach, ended at detach.
void AttachModule(plat::Module* self);
void DetachModule();

// This DLL's own module (found from an address of it when the loader gave
// none).
plat::Module* OwnModule();

// Held by every export that uses the instance or its manager.
class TARV_SCOPED_CAPABILITY ModuleLock {
public:
    ModuleLock() TARV_ACQUIRE(ModuleLockSection()) TARV_NO_THREAD_SAFETY_ANALYSIS;
    ~ModuleLock() TARV_RELEASE() TARV_NO_THREAD_SAFETY_ANALYSIS;
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

PluginInstance* Instance();  // null when not initialised
void SetInstance(PluginInstance* instance);
bool Ready();                // a manager was obtained (and is not being replaced)
void SetReady(bool ready);
// The manager the data-dependent calls may use: null unless ready.
NSZelkUtil::IVMRRVTManager* UsableManager() TARV_REQUIRES(ModuleLockSection());

// Releases the manager held, then creates a new one: 0, or 1 when the
// creation failed. A created object that is no manager leaves none and
// still counts as done.
Result ObtainManager(PluginInstance* instance) TARV_REQUIRES(ModuleLockSection());

// Uptime of the last run of the restart tool, and whether there was one.
bool LastRestart(uint64_t* uptime);
void SetLastRestart(uint64_t uptime);

}  // namespace zelk
