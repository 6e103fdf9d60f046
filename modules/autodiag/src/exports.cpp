// The module's entry point and its three exports.
#include <cstdint>

#include <tarv/agent/birqgp.h>
#include <tarv/agent/guest.h>
#include <tarv/platform/module.h>
#include <tarv/platform/trace.h>
#include <tarv/platform/sync.h>

#include <tarv/framework/factory.h>

#include "guest.h"

#if defined(_WIN32)
#  define TARV_EXPORT
#else
#  define TARV_EXPORT __attribute__((visibility("default")))
#endif

namespace {
// The module's trace provider.
constexpr plat::Guid kTraceControlGuid{0x2E05787A, 0xA9DF, 0x43FE, {0x99, 0xB4, 0xAC, 0x01, 0x2C, 0xDE, 0x02, 0x38}};
constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

// The module's factory holds the framework's types from load on and ends
// with the module. Without memory it stays empty; nothing leaves the loader.
// Set up from the entry point, not by a static constructor: the runtime runs
// those before DllMain, and BIRQGP hears from the module first.
void SetUpFactory() {
    try {
        TarvRegisterFrameworkTypes();
        CTarvFactory::RegisterExitHandler();
    } catch (...) {
    }
}

void OnModuleNotification(void* instance, uint32_t reason) {
    HVRS_InitializeLib(u"XAVOModDovaz.dll");
    if (reason == kProcessAttach) {
        plat::TraceRegister(kTraceControlGuid);
        plat::DisableThreadLibraryCalls(static_cast<plat::Module*>(instance));
        SetUpFactory();
    } else if (reason == kProcessDetach) {
        plat::TraceUnregister();
    }
}
}  // namespace

#if defined(_WIN32)
extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void*) {
    OnModuleNotification(instance, static_cast<uint32_t>(reason));
    return 1;
}
#else
// A shared object has no entry point: load and unload stand in for attach
// and detach.
__attribute__((constructor)) static void ModuleAttach() {
    OnModuleNotification(nullptr, kProcessAttach);
}
__attribute__((destructor)) static void ModuleDetach() {
    OnModuleNotification(nullptr, kProcessDetach);
}
#endif

extern "C" {

TARV_EXPORT int32_t TARV_GUEST_CC _0001_(uint32_t, ITarvGuest** out) {
    autodiag::CXAVOModDovaz* guest = autodiag::CXAVOModDovaz::Create();
    if (guest == nullptr) {
        // No memory for the object: nothing to hand out.
        if (out != nullptr) {
            *out = nullptr;
        }
        return 0;
    }
    if (out == nullptr) {
        guest->Release();
        return 0;
    }
    *out = static_cast<ITarvGuest*>(guest);
    return 1;
}

TARV_EXPORT int32_t TARV_GUEST_CC _0002_(ITarvGuest* guest) {
    if (guest == nullptr) {
        return 0;
    }
    guest->Release();
    return 1;
}

TARV_EXPORT int32_t TARV_GUEST_CC _0003_() { return static_cast<int32_t>(plat::GetLastError()); }

}  // extern "C"
