// Configuration contracts: the configurable a module offers (IConfigurable),
// and the service host's configuration service, registry, stores, transport,
// subscription, query results and change callback.
//
// Profiles are signed 32-bit (the modules use 0, 11 and -2; -2 also means any
// profile in change callbacks). Every interface the host returns comes with a
// reference for the caller. Slots the contract leaves unnamed are ReservedN
// placeholders so that the named ones keep their numbers; the modules never
// call them, so an implementation need not override them.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>
#include <tarv/framework/list.h>
#include <tarv/framework/serializable.h>

// ---- IConfigurable: what a module answers for ------------------------------

struct IConfigurable : ITarvInterface {
    static constexpr TarvIid kIid = {0x8FDBB198u, 0x10473EA7u, 0xB8FA84A3u, 0xB23264D1u};

    virtual uint32_t GetId() = 0;                                                  // 3
    // Appends every item id answered (sink slot 8, PushBack).
    virtual TarvResult EnumerateIds(IList<uint32_t>* sink) = 0;                    // 4
    virtual TarvResult BeginUpdate(int32_t batch) = 0;                             // 5
    virtual TarvResult EndUpdate(int32_t batch) = 0;                               // 6
    // batch 0 means apply at once.
    virtual TarvResult SetValue(int32_t batch, int32_t profile, uint32_t itemId,
                                ITarvSerializable* value) = 0;                     // 7
    // The value is copied into the caller's object.
    virtual TarvResult GetValue(int32_t profile, uint32_t itemId,
                                ITarvSerializable* out) = 0;                       // 8
    virtual TarvResult ResetProfile(int32_t profile) = 0;                          // 9
    virtual TarvResult CopyProfile(int32_t profile, int32_t source) = 0;           // 10
    virtual TarvResult RemoveProfile(int32_t profile) = 0;                         // 11
    virtual TarvResult Reserved12(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  uint32_t e) = 0;                                 // 12
    virtual TarvResult Reserved13(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  uint32_t e) = 0;                                 // 13
    virtual void* DeletingDestructor(uint32_t flags) = 0;                          // 14

protected:
    ~IConfigurable() = default;
};

// ---- IConfigResult: one answer of a query --------------------------------

// The caller reads the two fields right after the table pointer, then
// releases the result. Implementations derive from it and keep the layout.
struct IConfigResult : ITarvInterface {
    static constexpr TarvIid kIid = {0xDD54F93Du, 0x2E424F55u, 0x1AB7889Au, 0xFE803219u};

    ITarvSerializable* value = nullptr;
    TarvResult status = 0;

protected:
    IConfigResult() = default;
    ~IConfigResult() = default;
};

#if defined(__i386__)
// Table pointer, value, status: the layout the host and the modules read.
static_assert(sizeof(IConfigResult) == 12, "IConfigResult is {vptr, value, status}");
#endif

using ConfigResultList = IList<IConfigResult*>;

// ---- IItemConfigConcerned: change callback of a watcher --------------------

struct IItemConfigConcerned : ITarvInterface {
    static constexpr TarvIid kIid = {0x312957ADu, 0x3445CB0Au, 0xE8E1F495u, 0xB34FD9BBu};

    virtual uint32_t GetId() = 0;                                         // 3
    virtual TarvResult GetWatchedIds(IList<uint32_t>* sink) = 0;          // 4
    virtual TarvResult OnItemChanged(int32_t profile, uint32_t itemId,
                                     uint32_t reserved) = 0;              // 5

protected:
    ~IItemConfigConcerned() = default;
};

// ---- IConfigTransport: transactions, writes and queries --------------------

struct IConfigTransport : ITarvInterface {
    static constexpr TarvIid kIid = {0xF2A405FAu, 0x0A42520Cu, 0x4B664698u, 0xC1F46617u};

    virtual TarvResult BeginTransaction(int32_t profile, uint32_t* handle) = 0;   // 3
    virtual TarvResult CommitTransaction(uint32_t handle) = 0;                    // 4
    // handle 0 writes outside a transaction; results may be null.
    virtual TarvResult Write(uint32_t handle, int32_t profile, uint32_t itemId,
                             ITarvSerializable* value, ConfigResultList* results) = 0;  // 5
    // One counted result per answer, each value made with `creator`.
    virtual TarvResult Query(int32_t profile, uint32_t itemId, TarvCreator creator,
                             ConfigResultList* results) = 0;                     // 6

protected:
    ~IConfigTransport() = default;
};

// ---- IConfigRegistry -------------------------------------------------------

struct IConfigRegistry : ITarvInterface {
    static constexpr TarvIid kIid = {0xB3B877E0u, 0x5C4DD7C1u, 0xF1C180B4u, 0x2130CE94u};

    virtual TarvResult Reserved3() { return TARV_E_FAIL; }    // 3
    virtual TarvResult Reserved4() { return TARV_E_FAIL; }    // 4
    virtual TarvResult Reserved5() { return TARV_E_FAIL; }    // 5
    virtual TarvResult Reserved6() { return TARV_E_FAIL; }    // 6
    virtual TarvResult Reserved7() { return TARV_E_FAIL; }    // 7
    virtual TarvResult Reserved8() { return TARV_E_FAIL; }    // 8
    virtual TarvResult Reserved9() { return TARV_E_FAIL; }    // 9
    virtual TarvResult Reserved10() { return TARV_E_FAIL; }   // 10
    virtual TarvResult Reserved11() { return TARV_E_FAIL; }   // 11
    virtual TarvResult Reserved12() { return TARV_E_FAIL; }   // 12
    virtual TarvResult Reserved13() { return TARV_E_FAIL; }   // 13
    virtual TarvResult Reserved14() { return TARV_E_FAIL; }   // 14
    virtual TarvResult RegisterConfigurable(IConfigurable* configurable) = 0;    // 15
    virtual TarvResult UnregisterConfigurable(IConfigurable* configurable) = 0;  // 16
    // The configurable now answers for itemId as well.
    virtual TarvResult AddItem(IConfigurable* configurable, uint32_t itemId) = 0;  // 17

protected:
    ~IConfigRegistry() = default;
};

// ---- IConfigStore: one component's values ------------------------------------

struct IConfigStore : ITarvInterface {
    static constexpr TarvIid kIid = {0x7C8791ECu, 0x124BDD18u, 0xA5D74AB6u, 0x5A09342Bu};

    virtual TarvResult Reserved3() { return TARV_E_FAIL; }    // 3
    virtual TarvResult Reserved4() { return TARV_E_FAIL; }    // 4
    virtual TarvResult Reserved5() { return TARV_E_FAIL; }    // 5
    virtual TarvResult Reserved6() { return TARV_E_FAIL; }    // 6
    virtual TarvResult Reserved7() { return TARV_E_FAIL; }    // 7
    virtual TarvResult Reserved8() { return TARV_E_FAIL; }    // 8
    virtual TarvResult Reserved9() { return TARV_E_FAIL; }    // 9
    virtual TarvResult Reserved10() { return TARV_E_FAIL; }   // 10
    virtual TarvResult Reserved11() { return TARV_E_FAIL; }   // 11
    virtual TarvResult BeginUpdate(int32_t batch) = 0;                                   // 12
    virtual TarvResult EndUpdate(int32_t batch) = 0;                                     // 13
    virtual TarvResult SetValue(int32_t batch, int32_t profile, uint32_t itemId,
                                ITarvSerializable* value) = 0;                           // 14
    // Copies the stored value into the caller's object.
    virtual TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) = 0;  // 15
    // Hands out the stored value as a new object (new reference).
    virtual TarvResult ReadValue(int32_t profile, uint32_t itemId,
                                 ITarvSerializable** out) = 0;                           // 16
    virtual bool ProfileExists(int32_t profile) = 0;                                     // 17
    virtual TarvResult CopyProfile(int32_t profile, int32_t source) = 0;                 // 18
    virtual TarvResult RemoveProfile(int32_t profile) = 0;                               // 19
    virtual uint32_t GetProfileCount() = 0;                                              // 20
    // *count in: buffer size in elements; out: elements written.
    virtual TarvResult GetProfiles(int32_t* buffer, uint32_t* count) = 0;                // 21
    virtual TarvResult Commit() = 0;                                                     // 22
    virtual TarvResult Reload() = 0;                                                     // 23
    virtual TarvResult Reserved24() { return TARV_E_FAIL; }                                                 // 24
    virtual TarvResult Reserved25() { return TARV_E_FAIL; }                                                 // 25
    virtual uint32_t GetItemCount(int32_t profile) = 0;                                  // 26
    // *count in: buffer size in elements; out: elements written.
    virtual TarvResult GetItemIds(int32_t profile, uint32_t* buffer, uint32_t* count) = 0;  // 27

protected:
    ~IConfigStore() = default;
};

// ---- IConfigService --------------------------------------------------------

// Container kinds of OpenContainer.
inline constexpr uint32_t kContainerConfigurable = 0;  // the host's configurable of the component
inline constexpr uint32_t kContainerStore = 1;         // a store (ask it for IConfigStore)
inline constexpr uint32_t kContainerDataFile = 1000;   // the store over the configuration data file

struct IConfigService : ITarvInterface {
    static constexpr TarvIid kIid = {0xC43355BBu, 0x73485E8Bu, 0xF28D748Fu, 0x85945437u};

    virtual IConfigRegistry* GetRegistry() = 0;    // 3
    virtual TarvResult Reserved4() { return TARV_E_FAIL; }            // 4
    virtual IConfigTransport* GetTransport() = 0;  // 5
    // A further interface the modules keep for their session and never call.
    virtual ITarvInterface* GetAuxiliary() = 0;    // 6
    virtual TarvResult Reserved7() { return TARV_E_FAIL; }            // 7
    // Values of the container come from `factory`; null when there is none.
    virtual ITarvInterface* OpenContainer(uint32_t componentId, uint32_t kind,
                                          ITarvFactory* factory) = 0;  // 8

protected:
    ~IConfigService() = default;
};

// ---- IConfigSubscription ---------------------------------------------------

struct IConfigSubscription : ITarvInterface {
    static constexpr TarvIid kIid = {0x73AA66A1u, 0xF54CD46Du, 0x199AC695u, 0x915187C3u};

    virtual TarvResult RegisterConfigurable(uint32_t componentId, IConfigurable* configurable) = 0;  // 3
    virtual TarvResult Reserved4() { return TARV_E_FAIL; }                                                  // 4
    virtual TarvResult Reserved5() { return TARV_E_FAIL; }                                                  // 5
    virtual TarvResult UnregisterConfigurable(uint32_t componentId) = 0;                 // 6
    virtual TarvResult Reserved7() { return TARV_E_FAIL; }                                                  // 7
    virtual TarvResult RegisterConcerned(uint32_t componentId,
                                         IItemConfigConcerned* concerned) = 0;           // 8
    virtual TarvResult Reserved9() { return TARV_E_FAIL; }                                                  // 9
    virtual TarvResult Reserved10() { return TARV_E_FAIL; }                                                 // 10
    virtual TarvResult Reserved11() { return TARV_E_FAIL; }                                                 // 11
    virtual TarvResult Reserved12() { return TARV_E_FAIL; }                                                 // 12
    virtual TarvResult Reserved13() { return TARV_E_FAIL; }                                                 // 13
    virtual TarvResult UnregisterConcerned(uint32_t componentId) = 0;                    // 14

protected:
    ~IConfigSubscription() = default;
};
