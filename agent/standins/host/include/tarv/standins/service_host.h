// Stand-in of the agent's service host (test equipment): the host object a
// guest module is given, in-memory configuration stores, the notification,
// timer and system-event services, an ordered call log and a reference
// balance of everything it hands out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tarv/agent/events.h>
#include <tarv/agent/host.h>
#include <tarv/agent/notification.h>
#include <tarv/agent/update.h>
#include <tarv/framework/config.h>

namespace standin {

// How a service request or registration is answered.
enum class Answer {
    Normal,              // 0 and the object
    Failure,             // a negative result, no object
    ZeroNull,            // 0 and no object
    PositiveWithObject,  // 1 and an object (which the caller must release)
};

class ServiceHost {
public:
    ServiceHost();
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // The host object to give a guest; the stand-in keeps its own reference.
    ITarvHost* Host();

    // ---- the call log: one line per call into the host, in order ----------
    std::vector<std::string> Calls() const;
    void ClearCalls();

    // ---- failures -------------------------------------------------------------
    // The n-th call into the host from now (1 = the next), counted over the
    // call log, fails as a failing host would answer it (a negative result,
    // no object, false, a zero check); 0 disarms. Calls that answer nothing
    // (releases, unregistrations, Close, Stop) are counted but cannot fail.
    void FailNthCall(uint32_t n);
    // The next `times` calls whose log line starts with prefix fail.
    void FailCalls(const std::string& prefix, uint32_t times = 1);
    // Calls logged since the host was made.
    uint64_t CallsMade() const;
    // Calls whose log line starts with prefix wait, once logged, until
    // ReleaseHeldCalls (hold false stops holding new ones); HeldCalls counts
    // those waiting now. The host's end releases them.
    void HoldCalls(const std::string& prefix, bool hold = true);
    void ReleaseHeldCalls();
    int32_t HeldCalls() const;

    // ---- answers ------------------------------------------------------------
    // How GetService answers for (component, iid).
    void SetServiceAnswer(uint32_t componentId, const TarvIid& iid, Answer answer);
    // Whether QueryInterface of the host answers iid (by default the three
    // configuration interfaces and the start-up information IHostInitInfo,
    // not the resource or XML services).
    void OfferInterface(const TarvIid& iid, bool offered);
    // Results of IConfigSubscription's registrations.
    void SetSubscriptionResults(TarvResult registerConfigurable, TarvResult registerConcerned);
    // ISystemEventService::CreateRegistration answers null; Register answers false.
    void SetNullRegistration(bool null);
    void SetRegisterAnswer(bool answer);

    // ---- configuration --------------------------------------------------------
    // Adopts a counted value for (profile, item); null erases it.
    void PutValue(int32_t profile, uint32_t itemId, ITarvSerializable* value);
    bool HasValue(int32_t profile, uint32_t itemId) const;
    // Drops every stored value (they may belong to a module being unloaded).
    void ClearValues();
    // The file the store over the configuration data file (container
    // 0x4f09000, kind 1000) reads at Reload.
    void SetDataFile(const std::u16string& path);
    // The bytes of such a file: a framework archive of a count, then of each
    // value's profile, id and the value as an object.
    struct DataFileValue {
        int32_t profile;
        uint32_t itemId;
        ITarvSerializable* value;
    };
    static std::string DataFileBytes(const std::vector<DataFileValue>& values);
    // The update system delivers a file to the object subscribed for the
    // component: the subscription it names, the answer of ApplyUpdate and
    // what GetVersion tells afterwards.
    struct Delivery {
        bool accepted = false;
        uint32_t subscriptionId = 0;
        std::u16string fileName;
        TarvResult result = TARV_E_NOTAVAILABLE;
        uint32_t out = 0xFFFFFFFFu;
        uint32_t version[4] = {0, 0, 0, 0};
        int64_t time = 0;
    };
    Delivery DeliverFile(uint32_t componentId, const std::u16string& path);

    // Calls OnItemChanged on every watcher of the item's component that lists it.
    void RaiseItemChanged(int32_t profile, uint32_t itemId);

    // ---- notifications ------------------------------------------------------
    // A new counted notification; SetInt/SetText fill its fields.
    INotification* NewNotification(uint32_t id);
    static void SetInt(INotification* n, const char16_t* name, int32_t value);
    static void SetText(INotification* n, const char16_t* name, const char16_t* text);
    // GetId of the next notifications blocks until Unblock (gate tests).
    void BlockInGetId(bool block);
    void Unblock();
    int32_t BlockedInGetId() const;
    // INotification::GetId calls so far: a guest that reads no id refused it.
    int32_t NotificationIdReads() const;
    // Notifications sent through Send, by id.
    std::vector<uint32_t> Sent() const;
    // Each SetValue of a notification the service made, in the sender's
    // order, and the sent ones with theirs. An object field keeps the bytes
    // its object serialized to when it was set.
    struct SentField {
        std::u16string name;
        uint32_t kind;
        uint32_t size;
        int32_t number;
        std::u16string text;
        std::vector<uint8_t> object;
    };
    struct SentNotification {
        uint32_t id;
        uint32_t source;
        std::vector<SentField> fields;
    };
    std::vector<SentNotification> SentNotifications() const;
    // Delivers to every registered consumer that consumes the id; the answers.
    std::vector<TarvResult> Deliver(INotification* notification);

    // ---- component query --------------------------------------------------------
    // Whether IComponentQuery::IsPresent answers true for the name (none at first).
    void SetComponentPresent(const std::u16string& name, bool present);

    // ---- resources and XML ----------------------------------------------------
    // A named UTF-16 text the resource service serves.
    void SetResource(const std::u16string& name, const std::u16string& text);
    // The catalog "DovazCatalog" as the module ships it.
    static std::u16string ShippedCatalog();
    // Serves the shipped catalog and offers the resource and XML services.
    void ShipCatalog();

    // ---- diagnostic providers --------------------------------------------------
    struct CheckAnswer {
        int32_t result = 1;  // Check's answer; 0 leaves the pair alone
        int32_t error = 1;
        int32_t extended = 0;
    };
    // What the provider answers for the item's next checks; the last answer
    // repeats. Items without answers are fine: {1, 1, 0}.
    void SetCheckAnswers(uint32_t itemId, const std::vector<CheckAnswer>& answers);
    uint32_t ChecksOf(uint32_t itemId) const;
    // Checks of the item wait until ReleaseChecks; BlockedChecks counts
    // those waiting now (a test awaits it with a deadline).
    void BlockChecks(uint32_t itemId, bool block);
    void ReleaseChecks();
    int32_t BlockedChecks() const;
    // Runs on the checking thread inside every check, after the latch.
    void OnCheck(std::function<void(uint32_t itemId)> callback);

    // ---- system events and timers --------------------------------------------
    void FireSystemEvent(uint32_t eventId);
    // Moves the timer service's clock; due timers call their sinks, on the
    // calling thread. ITimer::Stop waits for a callback of its timer running
    // on another thread, as a host's may (a Stop inside the callback does not
    // wait for itself).
    void AdvanceTime(uint32_t milliseconds);
    int32_t ArmedTimers() const;
    // Stops waiting for a running callback now; LetTimerStopsGo ends those
    // waits (a test's way out of a deadlock it shows).
    int32_t TimerStopsWaiting() const;
    void LetTimerStopsGo();

    // ---- update manager --------------------------------------------------------
    // The object subscribed for the component (no reference given), or null.
    IUpdateable* Subscribed(uint32_t componentId) const;

    // ---- registrations and balance -------------------------------------------
    int32_t Consumers() const;
    int32_t Providers() const;
    int32_t SystemEventHandlers() const;
    int32_t Configurables() const;
    int32_t Watchers() const;
    // Objects the host handed out whose count is not back where it started,
    // and registrations still held; empty when balanced.
    std::vector<std::string> Unbalanced() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Name of an interface id for the log ("INotificationService"), or its words.
std::string IidName(const TarvIid& iid);

}  // namespace standin
