// The module's entry point and its three exports.
#include <cstdint>

#include <tarv/agent/birqgp.h>
#include <tarv/agent/guest.h>
#include <tarv/platform/module.h>

#include "guest.h"
#include "serializable_list_int.h"

#if defined(_WIN32)
#  define TARV_EXPORT
#else
#  define TARV_EXPORT __attribute__((visibility("default")))
#endif

namespace {
constexpr uint32_t kProcessAttach = 1;

// The module's types, the integer list first, before anything can ask.
const bool g_typesRegistered = (ctrlcfg::RegisterModuleTypes(), true);

void OnModuleNotification(void* instance, uint32_t reason) {
    HVRS_InitializeLib(u"XAVOModCtrlCfg.dll");
    if (reason == kProcessAttach) {
        plat::DisableThreadLibraryCalls(static_cast<plat::Module*>(instance));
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
__attribute__((destructor)) static void ModuleDetach() { OnModuleNotification(nullptr, 0); }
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
