// The module's entry point and its three exports.
#include <cstdint>

#include <tarv/agent/birqgp.h>
#include <tarv/agent/guest.h>
#include <tarv/platform/module.h>
#include <tarv/platform/trace.h>

#include "guest.h"
#include "serializable_list_int.h"

#if defined(_WIN32)
#  define TARV_EXPORT
#else
#  define TARV_EXPORT __attribute__((visibility("default")))
#endif

namespace {
// The module's trace provider.
constexpr plat::Guid kTraceControlGuid{0xA0D32B79, 0xFCF4, 0x40BD, {0xA5, 0x36, 0xAC, 0x2F, 0xFD, 0xC5, 0xAF, 0x08}};
constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

void OnModuleNotification(void* instance, uint32_t reason) {
    HVRS_InitializeLib(u"XAVOModCtrlCfg.dll");
    if (reason == kProcessAttach) {
        plat::TraceRegister(kTraceControlGuid);
        plat::DisableThreadLibraryCalls(static_cast<plat::Module*>(instance));
        // The module's types, the integer list first, before anything can
        // ask. From the entry point, not a static constructor: the runtime
        // runs those before DllMain, and BIRQGP hears from the module first.
        ctrlcfg::RegisterModuleTypes();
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
__attribute__((constructor)) static void ModuleAttach() {
    OnModuleNotification(nullptr, kProcessAttach);
}
__attribute__((destructor)) static void ModuleDetach() { OnModuleNotification(nullptr, kProcessDetach); }
#endif

extern "C" {

TARV_EXPORT int32_t TARV_GUEST_CC _0001_(uint32_t, ITarvGuest** out) {
    if (out == nullptr) {
        return 0;
    }
    ctrlcfg::CXAVOModCtrlCfg* guest = ctrlcfg::CXAVOModCtrlCfg::Create();
    *out = guest;
    return guest != nullptr ? 1 : 0;  // no memory for the object: nothing to hand out
}

TARV_EXPORT int32_t TARV_GUEST_CC _0002_(ITarvGuest* guest) {
    if (guest == nullptr) {
        return 0;
    }
    guest->Release();
    return 1;
}

TARV_EXPORT int32_t TARV_GUEST_CC _0003_() { return 0; }

}  // extern "C"
