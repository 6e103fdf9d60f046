// The event-source registry: while an event technology or a subscribed-
// events technology lives, a channel to the engine's event-source component,
// the reset of the 32 named events, and the requests the engine's analysis
// places in the analysis context. Module-wide, behind one recursive lock.
#pragma once

#include <cstdint>

#include <tarv/agent/engine_events.h>

namespace vebmdt {

inline constexpr uint32_t kNamedEventCount = 32;
// In the order a reset sends them.
extern const char16_t* const kNamedEvents[kNamedEventCount];

inline constexpr uint32_t kCfgEventRequest = 0x200B003;
inline constexpr uint32_t kCfgEventControl = 0x200B004;
inline constexpr uint32_t kEventControlValue = 44;
inline constexpr uint32_t kActionReset = 3;
inline constexpr uint32_t kRequestMarker = 6;
inline constexpr uint32_t kContextRequests = 0x40101C1;
// A request record is refused above this size.
inline constexpr uint64_t kMaxRequestBytes = 0x7FFFFFFF;

// Bytes of a request record for a name of `units` units and `length` data bytes.
constexpr uint64_t RequestRecordBytes(uint64_t units, uint64_t length) {
    return 2 * (units + 1) + 12 + length;
}

// Writes the record (name with its NUL, action, 6, length, data) into
// `block`; TARV_E_INVALIDARG for a missing block, one shorter than the
// record, or data missing for a nonzero length.
TarvResult WriteRequestRecord(void* block, uint64_t blockBytes, const char16_t* name,
                              uint32_t units, uint32_t action, uint32_t length,
                              const void* data);

class EventSourceRegistry {
public:
    // A new member; the first one obtains the channel, resets the events and
    // switches the requests on. Always 0.
    static TarvResult Join(IPluginManager* pluginManager);
    // A member leaves; the last one resets the events and lets the channel go. Always 0.
    static TarvResult Leave();
    // Sends the 32 resets, then switches the requests off; the switch's answer.
    static TarvResult Reset();
    // One request record through the channel; TARV_E_FAIL without a channel.
    // Never raises: no memory is TARV_E_OUTOFMEMORY.
    static TarvResult SendRequest(IEventSourceChannel* channel, const char16_t* name,
                                  uint32_t action, uint32_t length, const void* data);
    // Sends the requests of actions 1 and 2 of the sample's context list.
    static void ForwardRequests(NCoordInterface* coordinator, ISample* sample);

    // For tests and diagnostics.
    static int32_t Users();
    static bool HasChannel();
};

}  // namespace vebmdt
