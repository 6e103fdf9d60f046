// IComponentQuery: the service host's answer to whether a host component is
// present, asked by QueryInterface on ITarvHost. The identifier and the slot
// are the host's; these are the values our stand-in host and the module agree
// on.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>

struct IComponentQuery : ITarvInterface {
    static constexpr TarvIid kIid = {0x5D77DA25u, 0x8C4DA155u, 0x7EAAAC81u, 0xD496D9BFu};

    // True when the host runs the named component.
    virtual bool IsPresent(const char16_t* componentName) = 0;  // 3

protected:
    ~IComponentQuery() = default;
};
