// The guest-module contract: the three exports of a guest module and the
// interfaces through which the service host drives it.
#pragma once

#include <cstdint>

#include <tarv/agent/host.h>
#include <tarv/framework/interface.h>

struct ITarvMessageBase;
struct ITarvPluginInfo;

// Life-cycle states, read through ITarvPluginInfo::GetState.
inline constexpr uint32_t kGuestCreated = 1;      // created, or uninitialised
inline constexpr uint32_t kGuestInitialized = 2;  // initialised; also stopped, shut down
inline constexpr uint32_t kGuestStarted = 3;

struct ITarvGuest : ITarvInterface {
    static constexpr TarvIid kIid = {0x8DCFAD93u, 0x6B42ABC2u, 0x53179996u, 0x2D7A7062u};

    virtual void* DeletingDestructor(uint32_t flags) = 0;               // 3
    virtual bool Initialize(ITarvHost* host) = 0;                       // 4
    virtual bool Uninitialize() = 0;                                    // 5
    virtual bool Start(uint32_t reserved) = 0;                          // 6
    virtual bool Stop() = 0;                                            // 7
    virtual bool Shutdown() = 0;                                        // 8
    // The object's own view, no reference taken.
    virtual bool GetPluginInfo(ITarvPluginInfo** out) = 0;              // 9
    virtual bool QueryFlag10(uint32_t reserved) = 0;                    // 10
    virtual uint32_t GetLastErrorCode() = 0;                            // 11
    virtual const char16_t* GetModuleName() = 0;                        // 12
    virtual uint32_t GetModuleId() = 0;                                 // 13

protected:
    ~ITarvGuest() = default;
};

// No count: owned by the guest object, reached through GetPluginInfo. The
// identifier exists so that a query for it can be refused.
struct ITarvPluginInfo {
    static constexpr TarvIid kIid = {0x0CDBF212u, 0x6644B31Du, 0x7230BFABu, 0xD8925975u};

    virtual void* DeletingDestructor(uint32_t flags) = 0;  // 0: the whole guest's
    virtual bool QueryFlag1(uint32_t reserved) = 0;        // 1
    virtual bool QueryFlag2(uint32_t reserved) = 0;        // 2
    virtual uint32_t GetModuleId() = 0;                    // 3
    virtual bool QueryFlag4(uint32_t reserved) = 0;        // 4
    virtual bool GetState(uint32_t* out) = 0;              // 5
    virtual uint32_t GetLastErrorCode() = 0;               // 6

protected:
    ~ITarvPluginInfo() = default;
};

// Called by the host between Start and Stop.
struct ITarvServiceEvents : ITarvInterface {
    static constexpr TarvIid kIid = {0x543F8921u, 0x674AD0EBu, 0x86AA0FAEu, 0xC4D214B1u};

    virtual void OnServiceStarted() = 0;   // 3
    virtual void OnServiceStopping() = 0;  // 4

protected:
    ~ITarvServiceEvents() = default;
};

// Requests to a guest: an envelope in, a reply envelope out (the caller
// owns it). Answers 0.
struct ITarvProcessMessage : ITarvInterface {
    static constexpr TarvIid kIid = {0x1C0978D6u, 0xE64E518Au, 0x0C17A18Au, 0x35FB524Au};

    virtual TarvResult ProcessMessage(uint32_t context, ITarvMessageBase* request,
                                      ITarvMessageBase** reply) = 0;  // 3

protected:
    ~ITarvProcessMessage() = default;
};

// Answered, where it is, by a request rebuilt from its envelope: it learns
// the context value the host passed to ProcessMessage.
struct IMessageContext : ITarvInterface {
    static constexpr TarvIid kIid = {0xA9C3E471u, 0x4D2B8F06u, 0x93E1C75Au, 0x6B0F28D4u};

    virtual void SetContext(uint32_t context) = 0;  // 3

protected:
    ~IMessageContext() = default;
};

// The exports, ordinals 1 to 3, standard-call.
#if defined(_WIN32)
#  define TARV_GUEST_CC __stdcall
#else
#  define TARV_GUEST_CC
#endif
using TarvGuestCreate = int32_t(TARV_GUEST_CC*)(uint32_t reserved, ITarvGuest** out);  // _0001_
using TarvGuestRelease = int32_t(TARV_GUEST_CC*)(ITarvGuest* guest);                   // _0002_
using TarvGuestStatus = int32_t(TARV_GUEST_CC*)();                                     // _0003_
