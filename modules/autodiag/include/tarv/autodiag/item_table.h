// The diagnostic items, one row each: who checks the item, whether a single
// query may ask for it, the logical groups that list it, its module in the
// report file and what a change of it sets off. The shipped catalog
// (resources/DovazCatalog.xml) gives the rest: the weight of each error and
// the order a cycle checks them in, which is the rows' order here. The
// module, the stand-in host and the tests all read this table, and a test
// holds it against the shipped catalog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include <tarv/agent/host.h>

namespace autodiag {

// A row's provider: the component asked through the host for the
// IDiagnostic that checks the item, or this module, whose own provider (the
// memory diagnostic) checks it.
inline constexpr uint32_t kOwnProvider = COMPONENT_AUTODIAGNOSTIC;

enum class SideAction : uint8_t {
    kNone,
    kLogText,         // a status list's extended info is a text, for the log file
    kAntivirusState,  // a change brings the Security Center anti-virus state up to date
    kFirewallState,   // a change brings the Security Center firewall state up to date
    kMemoryRepair,    // the check cycle repairs when the item turns to its repair error
};

// The memory diagnostic's failures, which its repair acts on.
inline constexpr int32_t kErrorMemoryLimit = 35;
inline constexpr int32_t kErrorHostHealth = 58;

// A row's groups: bit g for logical group g.
constexpr uint32_t G(uint32_t group) { return uint32_t{1} << group; }

// Error ids of the item, 0 filling the rest.
struct ErrorIds {
    int32_t ids[3];
    constexpr bool Has(int32_t errorId) const {
        for (int32_t id : ids) {
            if (id != 0 && id == errorId) return true;
        }
        return false;
    }
};

struct ItemRow {
    uint32_t id;
    uint32_t provider;
    bool singleQuery;       // CheckItem and GetItemInfo accept it
    uint32_t groups;
    const char* reportKey;  // its module in ProductDiagnostic.json; null for none
    SideAction action;
    int32_t repairError;    // kMemoryRepair's error id; 0 for other actions
    // The report's status 2 and 3. An error id has its class whichever item
    // carries it (a status list may store any): the report looks in every row.
    ErrorIds warnings;
    ErrorIds failures;
};

// clang-format off
inline constexpr ItemRow kItems[] = {
    // id  provider      single groups       report key                      side action                   repair             warnings      failures
    {28, kOwnProvider, false, G(7),        nullptr,                        SideAction::kMemoryRepair,    kErrorHostHealth,  {},           {}},
    {15, kOwnProvider, false, G(7),        nullptr,                        SideAction::kMemoryRepair,    kErrorMemoryLimit, {{36}},       {}},
    { 1, 0x4002000,    true,  G(1),        nullptr,                        SideAction::kLogText,         0,                 {},           {}},
    { 2, 0x4004000,    true,  G(1),        nullptr,                        SideAction::kNone,            0,                 {},           {}},
    { 3, 0x4002000,    true,  G(1),        nullptr,                        SideAction::kNone,            0,                 {},           {}},
    { 4, 0x4004000,    true,  G(1),        nullptr,                        SideAction::kNone,            0,                 {},           {}},
    { 5, 0x4002000,    true,  G(1),        "antivirus",                    SideAction::kAntivirusState,  0,                 {{9}},        {{10}}},
    { 6, 0x4012000,    true,  G(1),        nullptr,                        SideAction::kNone,            0,                 {},           {}},
    { 8, 0x4002000,    true,  G(1),        nullptr,                        SideAction::kNone,            0,                 {},           {}},
    { 9, 0x4002000,    false, G(1),        nullptr,                        SideAction::kNone,            0,                 {},           {}},
    {10, 0x4002000,    false, G(1),        nullptr,                        SideAction::kNone,            0,                 {},           {}},
    {21, 0x4026000,    true,  G(1),        "advanced_protection",          SideAction::kAntivirusState,  0,                 {},           {{44}}},
    {11, 0x401C000,    true,  G(3) | G(8), "firewall",                     SideAction::kFirewallState,   0,                 {{21, 48}},   {{22}}},
    {12, 0x401C000,    true,  G(3) | G(8), nullptr,                        SideAction::kFirewallState,   0,                 {{11}},       {{12}}},
    {13, 0x4020000,    true,  G(6),        "device_control",               SideAction::kNone,            0,                 {{25}},       {{26}}},
    {14, 0x4021000,    false, G(2),        "mail",                         SideAction::kNone,            0,                 {{27}},       {{28}}},
    {16, 0x4022000,    true,  G(2),        "exchange_antivirus_transport", SideAction::kNone,            0,                 {{29}},       {{30}}},
    {17, 0x4022000,    true,  G(2),        "exchange_antivirus_mailbox",   SideAction::kNone,            0,                 {{31}},       {{32}}},
    {18, 0x4022000,    true,  G(2),        "exchange_antispam",            SideAction::kNone,            0,                 {{33}},       {{34}}},
    {22, 0x4022000,    true,  G(2),        "exchange_content_filter",      SideAction::kNone,            0,                 {{45}},       {{46, 47}}},
    {19, 0x4023000,    true,  G(3),        "web_monitor",                  SideAction::kNone,            0,                 {{39}},       {{37, 38}}},
    {20, 0x4023000,    true,  G(3),        "web_protection",               SideAction::kNone,            0,                 {},           {{40, 41}}},
    {23, 0x4026000,    true,  G(4),        "data_control_protection",      SideAction::kNone,            0,                 {{49}},       {{50}}},
    {24, 0x402A000,    true,  G(4),        "data_control_search",          SideAction::kNone,            0,                 {{51}},       {}},
    {25, 0x401F000,    false, G(6),        "application_control",          SideAction::kNone,            0,                 {{52}},       {{53}}},
    {26, 0x4020000,    false, G(4),        "data_encryption",              SideAction::kNone,            0,                 {{54}},       {{55}}},
    {27, 0x4017000,    false, G(4),        nullptr,                        SideAction::kNone,            0,                 {},           {}},
};
// clang-format on

// The row of an item id; null for no row.
constexpr const ItemRow* FindItem(uint32_t itemId) {
    for (const ItemRow& row : kItems) {
        if (row.id == itemId) return &row;
    }
    return nullptr;
}

// How many rows match.
template <class Predicate>
constexpr size_t CountRows(Predicate matches) {
    size_t n = 0;
    for (const ItemRow& row : kItems) {
        if (matches(row)) ++n;
    }
    return n;
}

// Diagnostic item ids run from 1 to the largest row's. Item 7 has no row:
// nothing checks it and the catalog leaves it out, but a status list may
// still store it. Any other number is no item; kNoItem is the first of them.
inline constexpr uint32_t kLastItemId = [] {
    uint32_t last = 0;
    for (const ItemRow& row : kItems) {
        if (row.id > last) last = row.id;
    }
    return last;
}();
inline constexpr uint32_t kNoItem = kLastItemId + 1;
constexpr bool IsDiagnosticItem(uint32_t itemId) { return itemId >= 1 && itemId <= kLastItemId; }

// The item a check cycle asks for last.
inline constexpr uint32_t kLastCheckedItem = std::end(kItems)[-1].id;

}  // namespace autodiag
