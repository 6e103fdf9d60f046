// The entry point and the eight exports of ZelkDiag. Every export runs on
// the host's thread, holds the module lock where it uses the instance, and
// lets no exception out.
#include <new>

#include <tarv/platform/module.h>
#include <tarv/platform/sync.h>
#include <tarv/platform/trace.h>
#include <tarv/status/exports.h>

#include "comm.h"
#include "flow.h"
#include "plugin.h"
#include "release.h"

namespace {

using namespace zelk;

const plat::Guid kFile{0x1B7D2C01, 0x4A6E, 0x4F11, {0x8C, 0x21, 0x5D, 0x0E, 0x61, 0x93, 0xA4, 0x09}};

constexpr uint32_t kLowestRevision = 1;
constexpr uint32_t kHighestRevision = 9;

void Attach(void* instance) {
    plat::TraceRegister(kTraceControl);
    AttachModule(static_cast<plat::Module*>(instance));
    plat::DisableThreadLibraryCalls(static_cast<plat::Module*>(instance));
}

void Detach() {
    plat::TraceUnregister();
    DetachModule();
}

Result Failure(const char16_t* what) {
    Trace(kFile, 1, what, kOutOfMemory);
    return kOutOfMemory;
}

}  // namespace

#if defined(_WIN32)
extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void*) {
    if (reason == 1) Attach(instance);
    else if (reason == 0) Detach();
    return 1;
}
#else
// A shared object has no entry point: load and unload stand in for it.
__attribute__((constructor)) static void ZelkDiagAttach() { Attach(nullptr); }
__attribute__((destructor)) static void ZelkDiagDetach() { Detach(); }
#endif

extern "C" {

ZELKDIAG_EXPORT ZelkResult ZELKDIAG_CC Zelk_GetPluginRevisions(uint32_t* minRevision, uint32_t* maxRevision) {
    if (minRevision == nullptr || maxRevision == nullptr) return kInvalidArgument;
    *minRevision = kLowestRevision;
    *maxRevision = kHighestRevision;
    return kOk;
}

ZELKDIAG_EXPORT ZelkResult ZELKDIAG_CC Zelk_Initialize(uint32_t revision) {
    try {
        ModuleLock lock;
        if (PluginInstance* instance = Instance()) {
            plat::InterlockedIncrement(&instance->referenceCount);
            return kOk;
        }
        if (revision < kLowestRevision || revision > kHighestRevision) return kInvalidArgument;
        auto* instance = Calloc<PluginInstance>(1);
        if (instance == nullptr) return Failure(u"no memory for the plug-in");
        instance->referenceCount = 1;
        instance->manager = nullptr;
        SetInstance(instance);
        SetReady(ObtainManager(instance) == kOk);
        return kOk;
    } catch (...) {
        return Failure(u"Zelk_Initialize");
    }
}

ZELKDIAG_EXPORT ZelkResult ZELKDIAG_CC Zelk_Finalize() {
    try {
        ModuleLock lock;
        PluginInstance* instance = Instance();
        if (instance == nullptr) return kNotInitialised;
        if (plat::InterlockedDecrement(&instance->referenceCount) == 0) {
            if (instance->manager) instance->manager->Release();
            instance->manager = nullptr;
            SetReady(false);
            SetInstance(nullptr);
            Free(instance);
        }
        return kOk;
    } catch (...) {
        return Failure(u"Zelk_Finalize");
    }
}

ZELKDIAG_EXPORT ZelkResult ZELKDIAG_CC ZELKDIAG_GetProtectionStatus(zelk::ProtectionStatus** out) {
    try {
        ModuleLock lock;
        PluginInstance* instance = Instance();
        if (instance == nullptr) return kNotInitialised;
        if (out == nullptr) return kInvalidArgument;
        *out = Calloc<ProtectionStatus>(1);
        return StatusFlow(instance, *out, false);
    } catch (...) {
        return Failure(u"ZELKDIAG_GetProtectionStatus");
    }
}

ZELKDIAG_EXPORT ZelkResult ZELKDIAG_CC ZELKDIAG_FreeProtectionStatus(zelk::ProtectionStatus* record) {
    if (Instance() == nullptr) return kNotInitialised;
    if (record == nullptr) return kInvalidArgument;
    ReleaseProtectionStatus(record);
    Free(record);
    return kOk;
}

ZELKDIAG_EXPORT ZelkResult ZELKDIAG_CC ZELKDIAG_GetCommModulesConnectivityStatus(zelk::ConnectivityStatus** out) {
    try {
        ModuleLock lock;
        if (Instance() == nullptr) return kNotInitialised;
        if (out == nullptr) return kInvalidArgument;
        *out = Calloc<ConnectivityStatus>(1);
        if (*out == nullptr) return Failure(u"no memory for the connectivity record");
        NSZelkUtil::IVMRRVTManager* manager = UsableManager();
        if (manager == nullptr) return kNoManager;
        return QueryConnectivity(manager, *out);
    } catch (...) {
        return Failure(u"ZELKDIAG_GetCommModulesConnectivityStatus");
    }
}

ZELKDIAG_EXPORT ZelkResult ZELKDIAG_CC ZELKDIAG_FreeCommModulesConnectivityStatus(zelk::ConnectivityStatus* record) {
    if (Instance() == nullptr) return kNotInitialised;
    if (record == nullptr) return kInvalidArgument;
    FreeConnectivityStatus(record);
    return kOk;
}

ZELKDIAG_EXPORT ZelkResult ZELKDIAG_CC ZELKDIAG_ResetCommStats() {
    try {
        ModuleLock lock;
        if (Instance() == nullptr) return kNotInitialised;
        NSZelkUtil::IVMRRVTManager* manager = UsableManager();
        if (manager == nullptr) return kNoManager;
        return ResetCommStats(manager);
    } catch (...) {
        return Failure(u"ZELKDIAG_ResetCommStats");
    }
}

}  // extern "C"
