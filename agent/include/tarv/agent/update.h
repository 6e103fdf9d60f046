// The service host's update system as a guest module sees it: the update
// manager a module subscribes its updatable object with. Identifiers and
// the manager's slots are the host's; the values below are the ones our
// stand-in host and the modules agree on.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>
#include <tarv/framework/list.h>

// A module's object that follows downloadable files.
struct IUpdateable : ITarvInterface {
    static constexpr TarvIid kIid = {0x3E1F6A27u, 0x4C0B9D1Eu, 0x8A55C2F3u, 0x17D0B6A4u};

    virtual uint32_t GetId() = 0;                                             // 3
    // Pushes the object's file subscriptions (each with a reference).
    virtual TarvResult GetSubscriptions(IList<ITarvInterface*>* list) = 0;    // 4
    virtual TarvResult Reserved5(uint32_t a) = 0;                             // 5
    virtual TarvResult Accepts(uint32_t component, uint32_t kind) = 0;        // 6
    virtual void Reserved7(uint32_t a, uint32_t b) = 0;                       // 7
    virtual void Reserved8(uint32_t a, uint32_t b) = 0;                       // 8

protected:
    ~IUpdateable() = default;
};

struct IUpdateManager : ITarvInterface {
    static constexpr TarvIid kIid = {0x9B27D1C4u, 0x4E6A0F35u, 0x71C8A2B9u, 0x5D03E48Fu};

    virtual TarvResult Subscribe(uint32_t componentId, IUpdateable* updateable) = 0;  // 3
    virtual TarvResult Unsubscribe(uint32_t componentId) = 0;                         // 4

protected:
    ~IUpdateManager() = default;
};
