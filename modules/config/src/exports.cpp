// The module's entry point and its three exports.
#include <cstdint>

#include <tarv/agent/guest.h>
#include <tarv/modules/entry.h>

#include "guest.h"
#include "serializable_list_int.h"

namespace {
// The module's types, the integer list first, before anything can ask.
void SetUpTypes() {
    try {
        ctrlcfg::RegisterModuleTypes();
    } catch (...) {
    }
}

const tarv_module::Entry kEntry{
    u"XAVOModCtrlCfg.dll",
    {0xA0D32B79, 0xFCF4, 0x40BD, {0xA5, 0x36, 0xAC, 0x2F, 0xFD, 0xC5, 0xAF, 0x08}},
    SetUpTypes};
}  // namespace

TARV_MODULE_ENTRY(kEntry)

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
