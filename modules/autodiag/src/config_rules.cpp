#include "config_rules.h"

#include <utility>

#include <tarv/agent/config_items.h>
#include <tarv/framework/lock.h>
#include <tarv/framework/values.h>

#include "config_read.h"
#include "guest.h"
#include "items.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0x583DDA36, 0xBB04, 0x4FF0,
                                     {0x8C, 0xA6, 0x0C, 0x32, 0xA7, 0x4D, 0x0E, 0x74}};

// Creation and destruction of the table, whichever thread comes first.
CLock& TableLock() {
    static CLock lock;
    return lock;
}
CConfigRuleTable* g_table TARV_GUARDED_BY(TableLock()) = nullptr;

}  // namespace

CConfigRuleTable::CConfigRuleTable() {
    constexpr int32_t w = kWriteOnly;
    rules_[5] = {{0x400902B, 0, 0, false, false}};
    rules_[4] = {{kCfgOfflineXqn, 0, w, true, true},    {kCfgOfflinePervin, 0, w, true, true},
                 {kCfgOfflineVuze, 0, w, true, true},   {0x4013007, 0, 0, true, false},
                 {0x401201D, 0, 0, false, false},       {0x4004006, 0, 0, true, false}};
    rules_[8] = {{kCfgOfflinePervin, 0, w, true, false}, {kCfgOfflineXqn, 0, w, true, false},
                 {kCfgOfflineVuze, 0, w, true, false},   {0x4004006, 0, 0, true, false}};
}

CConfigRuleTable::~CConfigRuleTable() {
    if (transport_ != nullptr) transport_->Release();
}

CConfigRuleTable* CConfigRuleTable::GetInstance() {
    CLockGuard guard(TableLock());
    if (g_table == nullptr) {
        // The constructor fills the rules' map, which allocates too: no
        // exception of it leaves for the caller's status list.
        try {
            g_table = new CConfigRuleTable;
        } catch (...) {
            g_table = nullptr;
        }
        if (g_table == nullptr) TraceError(kTraceSource, 1, u"rules: no memory for the table");
    }
    return g_table;
}

CConfigRuleTable* CConfigRuleTable::Take() {
    CLockGuard guard(TableLock());
    return std::exchange(g_table, nullptr);
}

void CConfigRuleTable::Delete(CConfigRuleTable* table) { delete table; }

void CConfigRuleTable::Destroy() { Delete(Take()); }

IConfigTransport* CConfigRuleTable::Transport() {
    if (transport_ == nullptr) {
        transport_ = static_cast<IConfigTransport*>(
            GetHostService(Module().host, COMPONENT_HOST_SERVICES, IConfigTransport::kIid, false));
        if (transport_ == nullptr) TraceError(kTraceSource, 2, u"rules: no configuration transport");
    }
    return transport_;
}

bool CConfigRuleTable::Write(uint32_t configItem, ITarvSerializable* value, int32_t profile) {
    TarvPtr<ITarvSerializable> held(value);
    IConfigTransport* transport = Transport();
    if (transport == nullptr || !held) return false;
    const TarvResult result = transport->Write(0, profile, configItem, held.Get(), nullptr);
    if (result != 0) TraceError(kTraceSource, 3, u"rules: write refused for item", configItem);
    return result == 0;
}

bool CConfigRuleTable::WriteBool(uint32_t configItem, bool value, int32_t profile) {
    return Write(configItem, TarvNew<CSimpleSerializable<bool>>(value), profile);
}

bool CConfigRuleTable::WriteUInt32(uint32_t configItem, uint32_t value, int32_t profile) {
    return Write(configItem, TarvNew<CSimpleSerializable<uint32_t>>(value), profile);
}

bool CConfigRuleTable::Apply(uint32_t diagnosticItem, int32_t errorId) {
    const bool inOrder = errorId == 1;
    auto it = rules_.find(diagnosticItem);
    if (it == rules_.end()) return true;
    for (const Rule& rule : it->second) {
        if (rule.kind > 1 || (rule.onlyWhenInOrder && !inOrder)) continue;
        const bool wanted = rule.invert ? !inOrder : inOrder;
        if (rule.profile != kWriteOnly) {
            bool held = false;
            if (rule.kind == 0) {
                bool current = false;
                held = ReadStored(Transport(), rule.profile, rule.configItem, &current) && current == wanted;
            } else {
                uint32_t current = 0;
                held = ReadStored(Transport(), rule.profile, rule.configItem, &current) &&
                       current == (wanted ? 1u : 0u);
            }
            if (held) continue;
        }
        if (rule.kind == 0) WriteBool(rule.configItem, wanted, rule.profile);
        else WriteUInt32(rule.configItem, wanted ? 1 : 0, rule.profile);
    }
    return true;
}

}  // namespace autodiag
