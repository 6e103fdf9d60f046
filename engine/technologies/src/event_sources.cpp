#include "event_sources.h"

#include <cstring>
#include <new>

#include <tarv/framework/configurable.h>
#include <tarv/platform/sync.h>

#include "allocator.h"
#include "byte_array.h"
#include "host_link.h"
#include "ids.h"
#include "trace.h"

namespace vebmdt {

const char16_t* const kNamedEvents[kNamedEventCount] = {
    u"DORSVAN_PROCESS",
    u"CREATEFILE_PROCESS",
    u"CREATEFILE_SYNC_PROCESS",
    u"CREATEFOLDER_PROCESS",
    u"CREATEFOLDER_SYNC_PROCESS",
    u"DELETEFILE_PROCESS",
    u"DELETEFILE_SYNC_PROCESS",
    u"CLOSEMODIFIEDFILE_PROCESS",
    u"CLOSEMODIFIEDFILE_SYNC_PROCESS",
    u"SETHIDDENORSYSTEMATTRIBUTES_PROCESS",
    u"SETHIDDENORSYSTEMATTRIBUTES_SYNC_PROCESS",
    u"OPENNOTSHARED_PROCESS",
    u"OPENNOTSHARED_SYNC_PROCESS",
    u"CREATEREMOTETHREAD_PROCESS",
    u"CREATEREMOTETHREAD_SYNC_PROCESS",
    u"ENDREMOTETHREAD_PROCESS",
    u"ENDREMOTETHREAD_SYNC_PROCESS",
    u"MOUNTDRIVE_PROCESS",
    u"MOUNTDRIVE_SYNC_PROCESS",
    u"DISMOUNTDRIVE_PROCESS",
    u"DISMOUNTDRIVE_SYNC_PROCESS",
    u"RENAME_FILE",
    u"RENAME_SYNC_FILE",
    u"REGISTRY",
    u"REGISTRY_SYNC",
    u"CREATEREMOTETHREAD_INJECTOR",
    u"CREATEREMOTETHREAD_INJECTOR_SYNC",
    u"EVENT_OPENPROCESS",
    u"EVENT_OPENPROCESS_SYNC",
    u"DENY_PATHS",
    u"DENY_CMD_PATHS",
    u"COMMANDLINE_DENY",
};

namespace {

constexpr plat::Guid kTraceFile{
    0x7B1E4D92, 0x3C05, 0x4A6F, {0x8E, 0x21, 0x5D, 0xB7, 0x09, 0xC3, 0xF4, 0x6A}};

// Made when the module is loaded, ended when it is unloaded.
struct RegistryState {
    RegistryState() { plat::InitializeCriticalSection(&lock); }
    ~RegistryState() {
        IEventSourceChannel* held = channel;
        channel = nullptr;
        if (held != nullptr) held->Release();
        plat::DeleteCriticalSection(&lock);
    }
    plat::CriticalSection lock;
    IEventSourceChannel* channel TARV_GUARDED_BY(lock) = nullptr;
    int32_t users TARV_GUARDED_BY(lock) = 0;
};
RegistryState g_registry;

class TARV_SCOPED_CAPABILITY Locked {
public:
    Locked() TARV_ACQUIRE(g_registry.lock) { plat::EnterCriticalSection(&g_registry.lock); }
    ~Locked() TARV_RELEASE() TARV_NO_THREAD_SAFETY_ANALYSIS { plat::LeaveCriticalSection(&g_registry.lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

void ReleaseChannel() TARV_REQUIRES(g_registry.lock) {
    IEventSourceChannel* held = g_registry.channel;
    g_registry.channel = nullptr;
    if (held != nullptr) held->Release();
}

void TraceFailure(uint16_t number, const char* what, TarvResult code) {
    TraceLine line;
    line.Text("EventSourceRegistry: ").Text(what).Text(" failed with ").Hex(
        static_cast<uint32_t>(code));
    TraceError(kTraceSubscribed, kTraceFile, number, line);
}

uint32_t Units(const char16_t* text) {
    uint32_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

TarvResult WriteRequestRecord(void* block, uint64_t blockBytes, const char16_t* name,
                              uint32_t units, uint32_t action, uint32_t length,
                              const void* data) {
    const uint64_t total = RequestRecordBytes(units, length);
    if (block == nullptr || blockBytes < total || (length != 0 && data == nullptr)) {
        return TARV_E_INVALIDARG;
    }
    auto* p = static_cast<uint8_t*>(block);
    if (units != 0) std::memcpy(p, name, static_cast<size_t>(units) * 2);
    p += static_cast<size_t>(units) * 2;
    *p++ = 0;
    *p++ = 0;
    const uint32_t words[3] = {action, kRequestMarker, length};
    std::memcpy(p, words, sizeof words);
    p += sizeof words;
    if (length != 0) std::memcpy(p, data, length);
    return 0;
}

TarvResult EventSourceRegistry::Join(IPluginManager* pluginManager) {
    Locked locked;
    if (++g_registry.users != 1) {
        return 0;
    }
    // A channel kept from an earlier round goes first.
    ReleaseChannel();
    g_registry.channel = OpenHostInterface<IEventSourceChannel>(pluginManager).Detach();
    if (g_registry.channel == nullptr) {
        TraceFailure(1, "obtaining the event-source channel", TARV_E_NOINTERFACE);
        return 0;
    }
    Reset();
    g_registry.channel->Control(0, 0, kCfgEventControl, kEventControlValue, 1);
    return 0;
}

TarvResult EventSourceRegistry::Leave() {
    Locked locked;
    // Only members leave: the count never goes below zero.
    if (g_registry.users == 0 || --g_registry.users != 0) {
        return 0;
    }
    if (g_registry.channel != nullptr) {
        Reset();
        // Given back now rather than from the module's unload, where the
        // other module's object may no longer be safe to call.
        ReleaseChannel();
    }
    return 0;
}

TarvResult EventSourceRegistry::Reset() {
    Locked locked;
    for (const char16_t* name : kNamedEvents) {
        SendRequest(g_registry.channel, name, kActionReset, 0, nullptr);
    }
    if (g_registry.channel == nullptr) {
        return TARV_E_FAIL;
    }
    return g_registry.channel->Control(0, 0, kCfgEventControl, kEventControlValue, 0);
}

TarvResult EventSourceRegistry::SendRequest(IEventSourceChannel* channel, const char16_t* name,
                                            uint32_t action, uint32_t length,
                                            const void* data) {
    if (channel == nullptr) {
        return TARV_E_FAIL;
    }
    const uint32_t units = name != nullptr ? Units(name) : 0;
    const uint64_t total = RequestRecordBytes(units, length);
    // Computed wide: a length near 2^32 must not wrap into a small block.
    if (total > kMaxRequestBytes) {
        TraceFailure(2, "a request record of that size", TARV_E_INVALIDARG);
        return TARV_E_INVALIDARG;
    }
    Tarv::ListInPlace<IConfigResult*, 1> results;
    void* block = AllocateNoThrow(static_cast<size_t>(total));
    if (block == nullptr) {
        TraceFailure(3, "allocating a request record", TARV_E_OUTOFMEMORY);
        return TARV_E_OUTOFMEMORY;
    }
    const TarvResult written = WriteRequestRecord(block, total, name, units, action, length, data);
    if (written < 0) {
        Qfree(block);
        return written;
    }
    TarvPtr<CSimpleSerializableByteArray> array(
        CSimpleSerializableByteArray::Adopt(block, static_cast<uint32_t>(total)));
    if (!array) {
        TraceFailure(3, "allocating a request record", TARV_E_OUTOFMEMORY);
        return TARV_E_OUTOFMEMORY;
    }
    const TarvResult sent =
        channel->Send(0, 0, kCfgEventRequest, static_cast<ITarvSerializable*>(array.Get()),
                      &results);
    if (sent != TARV_E_FAIL) {
        TarvReleaseConfigResults(results);
    }
    return sent;
}

void EventSourceRegistry::ForwardRequests(NCoordInterface* coordinator, ISample* sample) {
    if (coordinator == nullptr) {
        return;
    }
    void* found = nullptr;
    if (idata_getPtrData(sample, &found, SAMPLE_KEY_CONTEXT, nullptr) < 0) {
        return;
    }
    auto* context = static_cast<TarvAnalysisContext*>(found);
    uint32_t cursor = 0;
    const TarvResult opened = coordinator->FindFirst(context, kContextRequests, &cursor);
    if (mapZUTErrorToTarvError(opened) < 0) {
        // A cursor the coordinator opened is closed whatever the mapping says.
        if (opened >= 0) coordinator->FindClose(context, cursor);
        return;
    }
    do {
        TarvContextEntryHeader header{};
        void* entry = nullptr;
        uint32_t size = sizeof entry;
        if (mapZUTErrorToTarvError(
                coordinator->GetCurrent(context, cursor, &header, &entry, &size)) < 0 ||
            entry == nullptr) {
            continue;
        }
        // The fixed fields first: an entry too short for them is skipped unread.
        constexpr uint32_t kNameOffset = offsetof(TarvEventRequestEntry, name);
        if (header.bytes < kNameOffset) {
            TraceFailure(5, "a request entry shorter than its fixed fields", TARV_E_BADDATA);
            continue;
        }
        const auto* e = static_cast<const TarvEventRequestEntry*>(entry);
        if (e->action != 1 && e->action != 2) {
            continue;
        }
        // The inline name is read only as far as the entry reaches.
        const uint32_t room = (header.bytes - kNameOffset) / 2;
        const auto* name = reinterpret_cast<const char16_t*>(static_cast<const uint8_t*>(entry) +
                                                             kNameOffset);
        uint32_t units = 0;
        while (units < room && name[units] != 0) ++units;
        if (units == room) {
            TraceFailure(4, "a request entry without its name", TARV_E_BADDATA);
            continue;
        }
        Locked locked;
        SendRequest(g_registry.channel, name, e->action, e->length, e->data);
    } while (mapZUTErrorToTarvError(coordinator->FindNext(context, cursor)) >= 0);
    coordinator->FindClose(context, cursor);
}

int32_t EventSourceRegistry::Users() {
    Locked locked;
    return g_registry.users;
}

bool EventSourceRegistry::HasChannel() {
    Locked locked;
    return g_registry.channel != nullptr;
}

}  // namespace vebmdt
