// The library's entry point and its three exports.
#include <tarv/agent/birqgp.h>
#include <tarv/platform/sync.h>
#include <tarv/platform/trace.h>
#include <tarv/securitycenter/wsc.h>

#include "manager.h"
#include "trace.h"

namespace {

volatile int32_t g_references = 0;
// Made by the first QORWSC_GetWSCManager; its making and ending are not
// locked against each other: the callers serialise them.
wsc::CTarvWSCManager* g_manager = nullptr;

void Attach() {
    plat::TraceRegister(wsc::kTraceControlGuid);
    HVRS_InitializeLib(u"QORWSC.dll");
}
void Detach() { plat::TraceUnregister(); }

}  // namespace

#if defined(_WIN32)
extern "C" int __stdcall DllMain(void*, unsigned long reason, void*) {
    if (reason == 1) Attach();
    else if (reason == 0) Detach();
    return 1;
}
#else
// A shared object has no entry point: load and unload stand in for attach
// and detach.
__attribute__((constructor)) static void QorwscAttach() { Attach(); }
__attribute__((destructor)) static void QorwscDetach() { Detach(); }
#endif

extern "C" {

QORWSC_API int32_t QORWSC_CC QORWSC_InitLibrary(int32_t version) {
    if (version != 1) return 0;
    if (plat::InterlockedIncrement(&g_references) <= 1) plat::InterlockedExchange(&g_references, 1);
    return 1;
}

QORWSC_API ITarvWSCManager* QORWSC_CC QORWSC_GetWSCManager() {
    if (g_manager == nullptr) g_manager = wsc::CTarvWSCManager::Create();
    return g_manager;
}

QORWSC_API int32_t QORWSC_CC QORWSC_ReleaseLibrary() {
    if (plat::InterlockedDecrement(&g_references) <= 0 && g_manager != nullptr) {
        ITarvWSCManager* manager = g_manager;
        g_manager = nullptr;
        manager->DeletingDestructor(1);
    }
    return 1;
}

}  // extern "C"
