// The module's entry point and its three exports.
#include <cstdint>

#include <tarv/agent/guest.h>
#include <tarv/modules/entry.h>
#include <tarv/platform/sync.h>

#include <tarv/framework/factory.h>

#include "guest.h"
#include "messages.h"

namespace {
// The module's factory holds its message types and the framework's from load
// on and ends with the module. Without memory it stays empty; nothing leaves
// the loader.
void SetUpFactory() {
    try {
        autodiag::RegisterModuleTypes();
    } catch (...) {
    }
}

// Messages of this file: 1, 2 the entry point's; 3 no guest object.
constexpr plat::Guid kTraceFile{
    0x8527BF00, 0xEB8C, 0x4BD4, {0x93, 0x2A, 0x10, 0xF7, 0x7B, 0xC6, 0x41, 0x4F}};

const tarv_module::Entry kEntry{
    u"XAVOModDovaz.dll",
    {0x2E05787A, 0xA9DF, 0x43FE, {0x99, 0xB4, 0xAC, 0x01, 0x2C, 0xDE, 0x02, 0x38}},
    kTraceFile,
    SetUpFactory};
}  // namespace

TARV_MODULE_ENTRY(kEntry)

extern "C" {

TARV_EXPORT int32_t TARV_GUEST_CC _0001_(uint32_t, ITarvGuest** out) {
    autodiag::CXAVOModDovaz* guest = autodiag::CXAVOModDovaz::Create();
    if (guest == nullptr) {
        // No memory for the object: nothing to hand out.
        tarv_module::Trace(kTraceFile, tarv_module::kError, 3, u"no memory for a guest object");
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
