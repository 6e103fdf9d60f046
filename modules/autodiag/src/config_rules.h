// CConfigRuleTable: configuration switches that follow the health of a
// diagnostic item. When a status of such an item arrives, each of its rules
// works out the value its switch wants and writes it through the host's
// configuration transport, unless the switch holds it already.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <tarv/agent/host.h>
#include <tarv/framework/config.h>

namespace autodiag {

class CConfigRuleTable {
public:
    static constexpr int32_t kWriteOnly = -2;  // the profile written without reading first

    struct Rule {
        uint32_t configItem;
        uint32_t kind;  // 0 bool, 1 uint32; any other is skipped
        int32_t profile;
        bool invert;
        bool onlyWhenInOrder;
    };

    // The module's table, built on the first call; made once also when the
    // first status and Start ask at the same time.
    static CConfigRuleTable* GetInstance();
    // Forgets the table and hands it over (null when there is none); Delete
    // ends it and gives back its transport, outside any module lock.
    static CConfigRuleTable* Take();
    static void Delete(CConfigRuleTable* table);
    // Both at once.
    static void Destroy();

    // Applies the item's rules in their order; a failed read leads to a
    // write, a failed write is traced and the next rule goes on. Always true.
    bool Apply(uint32_t diagnosticItem, int32_t errorId);
    bool WriteBool(uint32_t configItem, bool value, int32_t profile);
    bool WriteUInt32(uint32_t configItem, uint32_t value, int32_t profile);

    const std::map<uint32_t, std::vector<Rule>>& Rules() const { return rules_; }

private:
    CConfigRuleTable();
    ~CConfigRuleTable();
    CConfigRuleTable(const CConfigRuleTable&) = delete;
    CConfigRuleTable& operator=(const CConfigRuleTable&) = delete;

    // The host's transport, asked for again after a failure; null without it.
    IConfigTransport* Transport();
    bool Write(uint32_t configItem, ITarvSerializable* value, int32_t profile);

    std::map<uint32_t, std::vector<Rule>> rules_;
    IConfigTransport* transport_ = nullptr;  // one reference held
};

}  // namespace autodiag
