// Loads the protection-status plug-in the way the agent's status host does:
// by file name, its eight exports bound by name.
#pragma once

#include <string>

#include <tarv/platform/module.h>
#include <tarv/status/exports.h>

namespace standin {

class StatusHost {
public:
    StatusHost() = default;
    ~StatusHost() { Unload(); }
    StatusHost(const StatusHost&) = delete;
    StatusHost& operator=(const StatusHost&) = delete;

    // False when the file cannot be loaded or an export is missing; the last
    // error says why.
    bool Load(const std::u16string& path);
    void Unload();
    bool Loaded() const { return module_ != nullptr; }

    Zelk_GetPluginRevisionsFn getPluginRevisions = nullptr;
    Zelk_InitializeFn initialize = nullptr;
    Zelk_FinalizeFn finalize = nullptr;
    ZELKDIAG_GetProtectionStatusFn getProtectionStatus = nullptr;
    ZELKDIAG_FreeProtectionStatusFn freeProtectionStatus = nullptr;
    ZELKDIAG_GetCommModulesConnectivityStatusFn getConnectivity = nullptr;
    ZELKDIAG_FreeCommModulesConnectivityStatusFn freeConnectivity = nullptr;
    ZELKDIAG_ResetCommStatsFn resetCommStats = nullptr;

private:
    plat::Module* module_ = nullptr;
};

}  // namespace standin
