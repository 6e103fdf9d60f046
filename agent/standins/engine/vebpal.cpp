// Stand-in of the engine's platform library: logs through vebplg and keeps
// the balance of initialisations.
#include <atomic>
#include <string>

#include <tarv/standins/engine_control.h>

namespace {
std::atomic<int32_t> g_balance{0};
}  // namespace

extern "C" {

VEBPAL_API TarvResult TARV_ENGINE_CDECL VEBPAL_Initialize(IPluginManager* pluginManager) {
    int32_t code = 0;
    if (VEBSTAND_Enter("VEBPAL_Initialize",
                       pluginManager == VEBSTAND_PluginManager() ? "engine" : "other", &code)) {
        return code;
    }
    ++g_balance;
    return 0;
}

VEBPAL_API void TARV_ENGINE_CDECL VEBPAL_Finalize() {
    int32_t code = 0;
    VEBSTAND_Enter("VEBPAL_Finalize", "", &code);
    --g_balance;
}

VEBPAL_API int32_t TARV_ENGINE_CDECL VEBPAL_Test_Balance() { return g_balance; }

}  // extern "C"
