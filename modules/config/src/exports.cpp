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

// Messages of this file: 1, 2 the entry point's; 3 no guest object.
constexpr plat::Guid kTraceFile{
    0xAE08538F, 0x0A23, 0x4B0E, {0x89, 0x4E, 0xF2, 0x33, 0x21, 0xB4, 0x00, 0x9D}};

const tarv_module::Entry kEntry{
    u"XAVOModCtrlCfg.dll",
    {0xA0D32B79, 0xFCF4, 0x40BD, {0xA5, 0x36, 0xAC, 0x2F, 0xFD, 0xC5, 0xAF, 0x08}},
    kTraceFile,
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
    if (guest == nullptr) {
        // No memory for the object: nothing to hand out.
        tarv_module::Trace(kTraceFile, tarv_module::kError, 3, u"no memory for a guest object");
        return 0;
    }
    return 1;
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
