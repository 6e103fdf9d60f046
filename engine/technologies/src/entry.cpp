// The plug-in's entry point and its one export.
#include <cstdint>

#include <tarv/agent/engine.h>
#include <tarv/framework/factory.h>
#include <tarv/platform/module.h>
#include <tarv/platform/trace.h>

#include "module.h"
#include "plugin.h"
#include "trace.h"

namespace vebmdt {

namespace {
plat::CriticalSection g_activationLock;
}  // namespace

plat::CriticalSection* ActivationLock() { return &g_activationLock; }

void OnProcessAttach(void* instance) {
    plat::DisableThreadLibraryCalls(static_cast<plat::Module*>(instance));
    plat::TraceRegister(kTraceControl);
    plat::InitializeCriticalSection(&g_activationLock);
    // The module's factory knows the framework's types from load on and is
    // freed with the module. Without memory it stays empty.
    try {
        TarvRegisterFrameworkTypes();
        CTarvFactory::RegisterExitHandler();
    } catch (...) {
    }
}

void OnProcessDetach() {
    plat::TraceUnregister();
    plat::DeleteCriticalSection(&g_activationLock);
}

}  // namespace vebmdt

#if defined(_WIN32)
#  define VEBMDT_EXPORT
extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void*) {
    if (reason == 1) {
        vebmdt::OnProcessAttach(instance);
    } else if (reason == 0) {
        vebmdt::OnProcessDetach();
    }
    return 1;
}
#else
#  define VEBMDT_EXPORT __attribute__((visibility("default")))
// A shared object has no entry point: load and unload stand in for attach
// and detach.
__attribute__((constructor)) static void VebmdtAttach() { vebmdt::OnProcessAttach(nullptr); }
__attribute__((destructor)) static void VebmdtDetach() { vebmdt::OnProcessDetach(); }
#endif

extern "C" VEBMDT_EXPORT IPlugin* TARV_ENGINE_CDECL GetPlugin() {
    return TarvPluginSupport::CreatePlugin();
}
