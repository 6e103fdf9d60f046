// The host's system-event and timer services and the callbacks a module
// offers them. Slot orders are the host's; these are ours.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>

// No count: belongs to the module object that registers it.
struct ITarvSystemEventHandler {
    // Exists so that a query for it can be refused.
    static constexpr TarvIid kIid = {0x70D9E14Eu, 0x6E45DB7Cu, 0x4E408F95u, 0xB5A690B5u};

    virtual void OnSystemEvent(uint32_t eventId) = 0;         // 0
    virtual void Reserved1(uint32_t a, uint32_t b) = 0;       // 1

protected:
    ~ITarvSystemEventHandler() = default;
};

// No count: created and ended through the system-event service.
struct ISystemEventRegistration {
    virtual bool Register(uint32_t eventId, ITarvSystemEventHandler* handler) = 0;    // 0
    virtual bool Unregister(uint32_t eventId, ITarvSystemEventHandler* handler) = 0;  // 1

protected:
    ~ISystemEventRegistration() = default;
};

// GetService(COMPONENT_SYSTEM_EVENTS, ISystemEventService::kIid).
struct ISystemEventService : ITarvInterface {
    static constexpr TarvIid kIid = {0x63D8023Fu, 0x5D403868u, 0xB70C4C94u, 0x2C1BCF52u};

    // Null when the service cannot make one.
    virtual ISystemEventRegistration* CreateRegistration() = 0;                   // 3
    virtual void ReleaseRegistration(ISystemEventRegistration* registration) = 0;  // 4

protected:
    ~ISystemEventService() = default;
};

struct ITarvTimerEvent : ITarvInterface {
    static constexpr TarvIid kIid = {0x3BDC0812u, 0x184085EFu, 0x85BBEEA2u, 0xB8016FD9u};

    virtual TarvResult OnTimer(uint32_t timerId) = 0;  // 3

protected:
    ~ITarvTimerEvent() = default;
};

// Counted. One-shot: Start arms it, expiry calls the sink once.
struct ITimer : ITarvInterface {
    static constexpr TarvIid kIid = {0x7BEE59F5u, 0x4443180Eu, 0x030B158Au, 0xB673EDFBu};

    virtual TarvResult Start(uint32_t milliseconds, ITarvTimerEvent* sink) = 0;  // 3
    virtual TarvResult Stop(ITarvTimerEvent* sink) = 0;                          // 4

protected:
    ~ITimer() = default;
};

// GetService(COMPONENT_HOST_SERVICES, ITimerService::kIid).
struct ITimerService : ITarvInterface {
    static constexpr TarvIid kIid = {0xEE408FEBu, 0x494E3943u, 0xA010F4B4u, 0x5CD0B2E7u};

    virtual ITimer* CreateTimer(uint32_t timerId) = 0;  // 3

protected:
    ~ITimerService() = default;
};
