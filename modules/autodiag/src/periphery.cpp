#include "periphery.h"

namespace autodiag {

namespace {

// The module's answers while its periphery is not built: nothing is
// reported, written, repaired or registered, and none of it claims to be done.
class CUnbuiltPeriphery final : public IDovazPeriphery {
public:
    void SendChangeReport(CDiagnosticManager&, const StatusEntry*, size_t) override {}
    void WriteDiagnosticFile(CDiagnosticManager&) override {}
    void WriteLog(const char16_t*) override {}
    bool UpdateAntivirusState(CDiagnosticManager&) override { return false; }
    bool UpdateFirewallState(CDiagnosticManager&) override { return false; }
    uint32_t RefreshRegistration(CDiagnosticManager&) override { return 1; }
    uint32_t RemoveRegistration(CDiagnosticManager&) override { return 1; }
    void ReleaseSecurityCenter(CDiagnosticManager&) override {}
    IDiagnostic* MemoryDiagnostic() override { return nullptr; }
    bool RepairMemory(int32_t) override { return false; }
    void ReloadMemoryLimits() override {}
    void ApplyConfigRules(uint32_t, int32_t) override {}
};

CUnbuiltPeriphery g_unbuilt;
IDovazPeriphery* volatile g_periphery = &g_unbuilt;

}  // namespace

IDovazPeriphery& Periphery() { return *__atomic_load_n(&g_periphery, __ATOMIC_SEQ_CST); }

void SetPeriphery(IDovazPeriphery* periphery) {
    __atomic_store_n(&g_periphery, periphery != nullptr ? periphery : &g_unbuilt, __ATOMIC_SEQ_CST);
}

}  // namespace autodiag
