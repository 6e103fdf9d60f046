// The host's notification service and the two sides a module offers it: a
// consumer of notifications and a provider that declares what it sends.
// Slot orders beyond those the guests rely on are the host's; these are ours.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>
#include <tarv/framework/list.h>

// A value read from or written to a notification.
struct NotificationValue {
    uint32_t kind;  // 0 int32, 1 wide string, 2 bool, 8 object
    uint32_t size;  // bytes
    void* data;
};

inline constexpr uint32_t kNotificationInt32 = 0;
inline constexpr uint32_t kNotificationText = 1;
inline constexpr uint32_t kNotificationBool = 2;
inline constexpr uint32_t kNotificationObject = 8;

struct INotification : ITarvInterface {
    static constexpr TarvIid kIid = {0xDAB9D84Bu, 0xF54E8BBAu, 0xBEE54686u, 0xFDFDFFD9u};

    virtual uint32_t GetId() = 0;                                                       // 3
    virtual TarvResult SetValue(const char16_t* name, const NotificationValue* value) = 0;  // 4
    // A copy the caller gives back through FreeValue.
    virtual TarvResult GetValue(const char16_t* name, NotificationValue* out) = 0;      // 5
    virtual void FreeValue(NotificationValue* value) = 0;                               // 6
    // *size in: buffer bytes; out: bytes of the value.
    virtual TarvResult GetInt(const char16_t* name, void* buffer, uint32_t* size) = 0;  // 7

protected:
    ~INotification() = default;
};

struct INotificationConsumer : ITarvInterface {
    static constexpr TarvIid kIid = {0x912D3898u, 0xCD4FFB37u, 0xA3734B94u, 0xD9B02554u};

    virtual uint32_t GetId() = 0;                                                  // 3
    virtual TarvResult GetConsumedIds(IList<uint32_t>* sink) = 0;                  // 4
    virtual TarvResult Reserved5(uint32_t a, uint32_t b) = 0;                      // 5
    virtual TarvResult GetFieldNames(uint32_t notificationId,
                                     IList<const char16_t*>* sink) = 0;            // 6
    virtual TarvResult OnNotification(INotification* notification) = 0;          // 7

protected:
    ~INotificationConsumer() = default;
};

struct INotificationProvider : ITarvInterface {
    static constexpr TarvIid kIid = {0xE5EF9648u, 0x8A4B42ADu, 0x036F73A5u, 0xA277E48Du};

    virtual uint32_t GetId() = 0;                                       // 3
    virtual TarvResult GetProvidedIds(IList<uint32_t>* sink) = 0;       // 4
    virtual TarvResult IsProvided(uint32_t id, uint32_t reserved) = 0;  // 5
    virtual TarvResult Reserved6(uint32_t a) = 0;                       // 6

protected:
    ~INotificationProvider() = default;
};

// GetService(COMPONENT_HOST_SERVICES, INotificationService::kIid).
struct INotificationService : ITarvInterface {
    static constexpr TarvIid kIid = {0x9F8E2089u, 0x4C49FDE9u, 0x23F938BCu, 0x559F5010u};

    virtual TarvResult RegisterConsumer(INotificationConsumer* consumer) = 0;    // 3
    virtual TarvResult UnregisterConsumer(INotificationConsumer* consumer) = 0;  // 4
    virtual TarvResult RegisterProvider(INotificationProvider* provider) = 0;    // 5
    virtual TarvResult UnregisterProvider(INotificationProvider* provider) = 0;  // 6
    // A new counted notification, or null.
    virtual INotification* CreateNotification(uint32_t id, uint32_t source, uint32_t a,
                                              uint32_t b) = 0;                   // 7
    virtual TarvResult HasConsumers(INotification* notification, bool* out) = 0;  // 8
    virtual TarvResult Send(INotification* notification) = 0;                    // 9

protected:
    ~INotificationService() = default;
};
