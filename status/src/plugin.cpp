#include "plugin.h"

namespace zelk {
namespace {

const plat::Guid kFile{0x1B7D2C01, 0x4A6E, 0x4F11, {0x8C, 0x21, 0x5D, 0x0E, 0x61, 0x93, 0xA4, 0x07}};

plat::CriticalSection g_lock;
bool g_lockReady = false;
PluginInstance* g_instance = nullptr;  // read without the lock by the Free exports
uint8_t g_ready = 0;
plat::Module* g_self = nullptr;
bool g_restarted = false;
uint64_t g_restartUptime = 0;

// An address inside this library.
int g_anchor = 0;

}  // namespace

void AttachModule(plat::Module* self) {
    g_self = self;
    plat::InitializeCriticalSection(&g_lock);
    g_lockReady = true;
}

void DetachModule() {
    if (g_lockReady) plat::DeleteCriticalSection(&g_lock);
    g_lockReady = false;
}

plat::Module* OwnModule() {
    // Without an entry point that hands the handle over (natively) it is
    // looked up each time: a library kept mapped past its unload is given
    // another handle when it is loaded again.
    return g_self != nullptr ? g_self : plat::GetModuleHandleFromAddress(&g_anchor);
}

plat::CriticalSection& ModuleLockSection() { return g_lock; }

ModuleLock::ModuleLock() { plat::EnterCriticalSection(&g_lock); }
ModuleLock::~ModuleLock() { plat::LeaveCriticalSection(&g_lock); }

PluginInstance* Instance() { return __atomic_load_n(&g_instance, __ATOMIC_ACQUIRE); }
void SetInstance(PluginInstance* instance) { __atomic_store_n(&g_instance, instance, __ATOMIC_RELEASE); }
bool Ready() { return __atomic_load_n(&g_ready, __ATOMIC_ACQUIRE) != 0; }
void SetReady(bool ready) { __atomic_store_n(&g_ready, uint8_t(ready ? 1 : 0), __ATOMIC_RELEASE); }

NSZelkUtil::IVMRRVTManager* UsableManager() {
    PluginInstance* instance = Instance();
    return instance != nullptr && Ready() ? instance->manager : nullptr;
}

Result ObtainManager(PluginInstance* instance) {
    // One release of the old manager, here only: whoever asks for a new one
    // leaves the old one to this.
    if (NSZelkUtil::IVMRRVTManager* old = instance->manager) {
        instance->manager = nullptr;
        old->Release();
    }
    NSZelkUtil::IVMRRVTInstance* created = nullptr;
    const NSZelkUtil::HResult hr = NSZelkUtil::CreateVMRObject(NSZelkUtil::kObjectManager, 1, &created);
    if (plat::Failed(hr) || created == nullptr) {
        Trace(kFile, 1, u"CreateVMRObject 1", hr);
        return kMachineIdLibrary;
    }
    instance->manager = NSZelkUtil::Convert<NSZelkUtil::IVMRRVTManager>(created);
    if (instance->manager == nullptr) Trace(kFile, 2, u"created object is no manager", 0);
    created->Release();
    return kOk;
}

bool LastRestart(uint64_t* uptime) {
    *uptime = g_restartUptime;
    return g_restarted;
}
void SetLastRestart(uint64_t uptime) {
    g_restarted = true;
    g_restartUptime = uptime;
}

}  // namespace zelk
