#include "items.h"

namespace autodiag {

namespace {

// By item id - 1: valid for single-item queries, provider component.
struct ItemRow {
    bool valid;
    uint32_t component;
};
constexpr ItemRow kItems[28] = {
    {true, 0x4002000},  {true, 0x4004000},  {true, 0x4002000},  {true, 0x4004000},   // 1-4
    {true, 0x4002000},  {true, 0x4012000},  {false, 0},         {true, 0x4002000},   // 5-8
    {false, 0x4002000}, {false, 0x4002000}, {true, 0x401C000},  {true, 0x401C000},   // 9-12
    {true, 0x4020000},  {false, 0x4021000}, {false, 0},         {true, 0x4022000},   // 13-16
    {true, 0x4022000},  {true, 0x4022000},  {true, 0x4023000},  {true, 0x4023000},   // 17-20
    {true, 0x4026000},  {true, 0x4022000},  {true, 0x4026000},  {true, 0x402A000},   // 21-24
    {false, 0x401F000}, {false, 0x4020000}, {false, 0x4017000}, {false, 0},          // 25-28
};

}  // namespace

bool IsValidItem(uint32_t itemId) { return IsDiagnosticItem(itemId) && kItems[itemId - 1].valid; }

uint32_t ProviderComponent(uint32_t itemId) {
    return IsDiagnosticItem(itemId) ? kItems[itemId - 1].component : 0;
}

void* GetHostService(ITarvHost* host, uint32_t componentId, const TarvIid& iid, bool exactZero,
                     TarvResult* answer) {
    if (answer != nullptr) {
        *answer = TARV_E_NOINTERFACE;
    }
    if (host == nullptr || componentId == 0) {
        return nullptr;  // never given a host, or no component to ask: nothing to call
    }
    void* got = nullptr;
    const TarvResult result = host->GetService(componentId, iid, &got);
    if (answer != nullptr) {
        *answer = result;
    }
    if (got != nullptr && (exactZero ? result == 0 : result >= 0)) {
        return got;
    }
    if (got != nullptr) {
        static_cast<ITarvInterface*>(got)->Release();
    }
    return nullptr;
}

}  // namespace autodiag
