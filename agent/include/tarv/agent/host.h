// The service host object a guest module is given at Initialize. Identifiers
// and the slot of GetService are the host's; the component ids of its
// services are in components.h.
#pragma once

#include <cstdint>

#include <tarv/agent/components.h>
#include <tarv/agent/resource.h>
#include <tarv/agent/xml.h>
#include <tarv/framework/interface.h>

// Counted. QueryInterface answers the configuration interfaces
// (IConfigService, IConfigSubscription, IConfigTransport) and, where the host
// offers them, the resource and XML services.
struct ITarvHost : ITarvInterface {
    static constexpr TarvIid kIid = {0x5B6AF37Du, 0x1D4A556Du, 0xF0991F95u, 0x738E6B0Eu};

    // A fresh counted reference to service `iid` of component `componentId`
    // in *out. Callers treat anything but 0 with a non-null *out as failure.
    virtual TarvResult GetService(uint32_t componentId, TarvIid iid, void** out) = 0;  // 3

protected:
    ~ITarvHost() = default;
};
