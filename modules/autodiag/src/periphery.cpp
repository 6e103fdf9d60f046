#include "periphery.h"

#include "change_report.h"
#include "config_rules.h"
#include "log_file.h"
#include "memory_diagnostic.h"
#include "report_file.h"
#include "security_center.h"

namespace autodiag {

namespace {

// The module's periphery.
class CModulePeriphery final : public IDovazPeriphery {
public:
    void SendChangeReport(CDiagnosticManager& manager, const StatusEntry* changes, size_t count) override {
        autodiag::SendChangeReport(manager, changes, count);
    }
    void WriteDiagnosticFile(CDiagnosticManager& manager) override { autodiag::WriteDiagnosticFile(manager); }
    void WriteLog(const char16_t* text) override { autodiag::WriteLog(text); }
    bool UpdateAntivirusState(CDiagnosticManager& manager) override {
        return autodiag::UpdateAntivirusState(manager);
    }
    bool UpdateFirewallState(CDiagnosticManager& manager) override { return autodiag::UpdateFirewallState(manager); }
    uint32_t RefreshRegistration(CDiagnosticManager& manager) override {
        return autodiag::RefreshRegistration(manager);
    }
    uint32_t RemoveRegistration(CDiagnosticManager& manager) override { return autodiag::RemoveRegistration(manager); }
    void ReleaseSecurityCenter(CDiagnosticManager& manager) override { autodiag::ReleaseSecurityCenter(manager); }
    // The memory diagnostic is the module's one provider of its own.
    IDiagnostic* OwnProvider(uint32_t) override { return CMemoryDiagnostic::Existing(); }
    bool RepairMemory(int32_t errorId) override {
        CMemoryDiagnostic* memory = CMemoryDiagnostic::Existing();
        if (memory == nullptr) return false;
        const bool started = memory->Repair(errorId);
        memory->Release();
        return started;
    }
    void ReloadMemoryLimits() override {
        if (CMemoryDiagnostic* memory = CMemoryDiagnostic::Existing()) {
            memory->LoadSettings();
            memory->Release();
        }
    }
    void ApplyConfigRules(uint32_t itemId, int32_t errorId) override {
        if (CConfigRuleTable* rules = CConfigRuleTable::GetInstance()) rules->Apply(itemId, errorId);
    }
};

CModulePeriphery g_module;
IDovazPeriphery* volatile g_periphery = &g_module;

}  // namespace

IDovazPeriphery& Periphery() { return *__atomic_load_n(&g_periphery, __ATOMIC_SEQ_CST); }

void SetPeriphery(IDovazPeriphery* periphery) {
    __atomic_store_n(&g_periphery, periphery != nullptr ? periphery : &g_module, __ATOMIC_SEQ_CST);
}

}  // namespace autodiag
