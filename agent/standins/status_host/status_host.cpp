#include "tarv/standins/status_host.h"

namespace standin {

namespace {
template <class F>
bool Bind(plat::Module* module, const char* name, F* out) {
    *out = reinterpret_cast<F>(plat::GetProcAddress(module, name));
    return *out != nullptr;
}
}  // namespace

bool StatusHost::Load(const std::u16string& path) {
    Unload();
    module_ = plat::LoadLibraryExW(path.c_str(), plat::kLoadWithAlteredSearchPath);
    if (module_ == nullptr) return false;
    const bool all = Bind(module_, "Zelk_GetPluginRevisions", &getPluginRevisions) &&
                     Bind(module_, "Zelk_Initialize", &initialize) && Bind(module_, "Zelk_Finalize", &finalize) &&
                     Bind(module_, "ZELKDIAG_GetProtectionStatus", &getProtectionStatus) &&
                     Bind(module_, "ZELKDIAG_FreeProtectionStatus", &freeProtectionStatus) &&
                     Bind(module_, "ZELKDIAG_GetCommModulesConnectivityStatus", &getConnectivity) &&
                     Bind(module_, "ZELKDIAG_FreeCommModulesConnectivityStatus", &freeConnectivity) &&
                     Bind(module_, "ZELKDIAG_ResetCommStats", &resetCommStats);
    if (!all) Unload();
    return all;
}

void StatusHost::Unload() {
    if (module_ != nullptr) plat::FreeLibrary(module_);
    module_ = nullptr;
    getPluginRevisions = nullptr;
    initialize = nullptr;
    finalize = nullptr;
    getProtectionStatus = nullptr;
    freeProtectionStatus = nullptr;
    getConnectivity = nullptr;
    freeConnectivity = nullptr;
    resetCommStats = nullptr;
}

}  // namespace standin
