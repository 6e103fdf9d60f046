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

// One downloadable file a module follows: which file, and the version and
// date of the one it holds. Its identifier, as the next two, is the module's
// own; the host knows it.
struct IUpdateFileSubscription : ITarvInterface {
    static constexpr TarvIid kIid = {0x61C5E0A9u, 0x4D8B2F17u, 0xA3906E4Cu, 0x2B7F1D58u};

    virtual uint32_t GetSubscriptionId() = 0;                 // 3
    virtual const char16_t* GetFileName() = 0;                // 4
    // Seconds since 1970-01-01 UTC; 0 until known.
    virtual int64_t GetFileTime() = 0;                        // 5
    virtual void GetFileVersion(uint32_t version[4]) = 0;     // 6
    virtual uint32_t QueryFlag7() = 0;                        // 7
    virtual uint32_t QueryFlag8() = 0;                        // 8
    virtual void* DeletingDestructor(uint32_t flags) = 0;     // 9

protected:
    ~IUpdateFileSubscription() = default;
};

// What the update system hands a delivered file to.
struct IUpdateMaster : ITarvInterface {
    static constexpr TarvIid kIid = {0xD2478B35u, 0x4A1E96C0u, 0x8F5D3B27u, 0x90E6A14Cu};

    virtual TarvResult ApplyUpdate(uint32_t subscriptionId, const char16_t* deliveredPath,
                                   uint32_t* out) = 0;                                     // 3
    virtual TarvResult GetVersion(uint32_t subscriptionId, uint32_t version[4],
                                  int64_t* time) = 0;                                      // 4

protected:
    ~IUpdateMaster() = default;
};

struct IUpdateManager : ITarvInterface {
    static constexpr TarvIid kIid = {0x9B27D1C4u, 0x4E6A0F35u, 0x71C8A2B9u, 0x5D03E48Fu};

    virtual TarvResult Subscribe(uint32_t componentId, IUpdateable* updateable) = 0;  // 3
    virtual TarvResult Unsubscribe(uint32_t componentId) = 0;                         // 4

protected:
    ~IUpdateManager() = default;
};
