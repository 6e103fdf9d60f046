// The service host object a guest module is given at Initialize, and the
// component ids of the host's services. Identifiers and the slot of
// GetService are the host's; the values below are the ones our stand-in host
// and both guest modules agree on.
#pragma once

#include <cstdint>

#include <tarv/agent/resource.h>
#include <tarv/agent/xml.h>
#include <tarv/framework/interface.h>

inline constexpr uint32_t COMPONENT_HOST_SERVICES = 0x4001000u;
inline constexpr uint32_t COMPONENT_SYSTEM_EVENTS = 0x4008000u;
inline constexpr uint32_t COMPONENT_AUTODIAGNOSTIC = 0x400B000u;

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
