// The analysis engine's event side as the plug-in vebMDT sees it: the
// records of event samples (encoded and decoded), the type-19 record
// interface, the event byte objects, the engine's event-source channel, the
// engine's platform objects and the sample keys of event samples.
//
// Like engine.h this is a contract of our own shape (see there). Pointers
// travel in pointer-sized slots: on the engine's 32-bit machine every slot
// below is 4 bytes, which the static_asserts hold to.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarv/agent/components.h>
#include <tarv/agent/engine.h>
#include <tarv/framework/config.h>

// ---- sample keys of event samples -----------------------------------------------

#define TARV_EVENT_KEY(n) TarvDataKey{0x5E4D0000u + (n), 0x9C41D2B7u, 0x61A3E84Fu, 0x0B7F25C3u}
// The encoded event records: an IList<ITarvInterface*> of IEventData objects.
inline constexpr TarvDataKey SAMPLE_KEY_ENCODED_EVENTS = TARV_EVENT_KEY(20);
// A second engine context belonging to the event (pointer).
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_CONTEXT = TARV_EVENT_KEY(21);
inline constexpr TarvDataKey SAMPLE_KEY_SUBKIND = TARV_EVENT_KEY(22);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE1 = TARV_EVENT_KEY(23);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE2 = TARV_EVENT_KEY(24);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE3 = TARV_EVENT_KEY(25);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE4 = TARV_EVENT_KEY(26);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE5 = TARV_EVENT_KEY(27);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE6 = TARV_EVENT_KEY(28);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE7 = TARV_EVENT_KEY(29);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE8 = TARV_EVENT_KEY(30);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE9 = TARV_EVENT_KEY(31);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE10 = TARV_EVENT_KEY(32);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_VALUE11 = TARV_EVENT_KEY(33);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_OBJECT1 = TARV_EVENT_KEY(34);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_OBJECT2 = TARV_EVENT_KEY(35);
inline constexpr TarvDataKey SAMPLE_KEY_EVENT_OBJECT3 = TARV_EVENT_KEY(36);
inline constexpr TarvDataKey SAMPLE_KEY_MARK = TARV_EVENT_KEY(37);
inline constexpr TarvDataKey SAMPLE_KEY_ORIGIN = TARV_EVENT_KEY(38);
inline constexpr TarvDataKey SAMPLE_KEY_INPUT1 = TARV_EVENT_KEY(39);
inline constexpr TarvDataKey SAMPLE_KEY_INPUT2 = TARV_EVENT_KEY(40);
inline constexpr TarvDataKey SAMPLE_KEY_INPUT3 = TARV_EVENT_KEY(41);
inline constexpr TarvDataKey SAMPLE_KEY_INPUT_MODE = TARV_EVENT_KEY(42);
// Written by the result transfer.
inline constexpr TarvDataKey SAMPLE_KEY_FLAG = TARV_EVENT_KEY(43);
inline constexpr TarvDataKey SAMPLE_KEY_TEXT = TARV_EVENT_KEY(44);
inline constexpr TarvDataKey SAMPLE_KEY_TEXT_LIST = TARV_EVENT_KEY(45);
inline constexpr TarvDataKey SAMPLE_KEY_DATA = TARV_EVENT_KEY(46);
inline constexpr TarvDataKey SAMPLE_KEY_OBJECTS = TARV_EVENT_KEY(47);
inline constexpr TarvDataKey SAMPLE_KEY_VALUE = TARV_EVENT_KEY(48);
#undef TARV_EVENT_KEY

struct TarvNamedKey {
    TarvDataKey key;
    const char* name;
};
// For logs: every key above by name.
inline constexpr TarvNamedKey kTarvEventKeyNames[] = {
    {SAMPLE_KEY_ENCODED_EVENTS, "ENCODED_EVENTS"}, {SAMPLE_KEY_EVENT_CONTEXT, "EVENT_CONTEXT"},
    {SAMPLE_KEY_SUBKIND, "SUBKIND"},               {SAMPLE_KEY_EVENT_VALUE1, "EVENT_VALUE1"},
    {SAMPLE_KEY_EVENT_VALUE2, "EVENT_VALUE2"},     {SAMPLE_KEY_EVENT_VALUE3, "EVENT_VALUE3"},
    {SAMPLE_KEY_EVENT_VALUE4, "EVENT_VALUE4"},     {SAMPLE_KEY_EVENT_VALUE5, "EVENT_VALUE5"},
    {SAMPLE_KEY_EVENT_VALUE6, "EVENT_VALUE6"},     {SAMPLE_KEY_EVENT_VALUE7, "EVENT_VALUE7"},
    {SAMPLE_KEY_EVENT_VALUE8, "EVENT_VALUE8"},     {SAMPLE_KEY_EVENT_VALUE9, "EVENT_VALUE9"},
    {SAMPLE_KEY_EVENT_VALUE10, "EVENT_VALUE10"},   {SAMPLE_KEY_EVENT_VALUE11, "EVENT_VALUE11"},
    {SAMPLE_KEY_EVENT_OBJECT1, "EVENT_OBJECT1"},   {SAMPLE_KEY_EVENT_OBJECT2, "EVENT_OBJECT2"},
    {SAMPLE_KEY_EVENT_OBJECT3, "EVENT_OBJECT3"},   {SAMPLE_KEY_MARK, "MARK"},
    {SAMPLE_KEY_ORIGIN, "ORIGIN"},                 {SAMPLE_KEY_INPUT1, "INPUT1"},
    {SAMPLE_KEY_INPUT2, "INPUT2"},                 {SAMPLE_KEY_INPUT3, "INPUT3"},
    {SAMPLE_KEY_INPUT_MODE, "INPUT_MODE"},         {SAMPLE_KEY_FLAG, "FLAG"},
    {SAMPLE_KEY_TEXT, "TEXT"},                     {SAMPLE_KEY_TEXT_LIST, "TEXT_LIST"},
    {SAMPLE_KEY_DATA, "DATA"},                     {SAMPLE_KEY_OBJECTS, "OBJECTS"},
    {SAMPLE_KEY_VALUE, "VALUE"},
};

// ---- event records -----------------------------------------------------------------

// Encoded event record (little-endian bytes, as the engine keeps them on a
// sample): a 32-byte header, then items of {length, tag, reserved, data}.
inline constexpr uint32_t kEncodedHeaderBytes = 32;
inline constexpr uint32_t kEncodedItemHeaderBytes = 12;
inline constexpr uint32_t kEventKindMask = 0x1FFFF;

// Decoded event record: 72 bytes on the engine's machine. A text field holds
// a pointer to a UTF-16 copy owned by the record; a 64-bit value takes two
// consecutive fields, low word first.
struct TarvEventRecord {
    uint32_t kind;       // the kind word, flags included
    uint32_t reserved;   // 0
    uint64_t value1;
    uint64_t value2;
    uint64_t time;       // FILETIME
    uintptr_t fields[10];  // F32, F36, ... F68

    static constexpr int Field(uint32_t offset) { return static_cast<int>((offset - 32) / 4); }
    uint32_t U32(uint32_t offset) const { return static_cast<uint32_t>(fields[Field(offset)]); }
    uint64_t U64(uint32_t offset) const {
        return U32(offset) | (static_cast<uint64_t>(U32(offset + 4)) << 32);
    }
    char16_t* Text(uint32_t offset) const {
        return reinterpret_cast<char16_t*>(fields[Field(offset)]);
    }
    void SetU32(uint32_t offset, uint32_t v) { fields[Field(offset)] = v; }
    void SetU64(uint32_t offset, uint64_t v) {
        SetU32(offset, static_cast<uint32_t>(v));
        SetU32(offset + 4, static_cast<uint32_t>(v >> 32));
    }
    void SetText(uint32_t offset, void* text) {
        fields[Field(offset)] = reinterpret_cast<uintptr_t>(text);
    }
};
#if defined(__i386__)
static_assert(sizeof(TarvEventRecord) == 72, "the decoded event record is 72 bytes");
static_assert(offsetof(TarvEventRecord, value1) == 8);
static_assert(offsetof(TarvEventRecord, value2) == 16);
static_assert(offsetof(TarvEventRecord, time) == 24);
static_assert(offsetof(TarvEventRecord, fields) == 32);
#endif

// One event byte object on a sample (counted).
struct IEventData : ITarvInterface {
    static constexpr TarvIid kIid = {0x4B5A2C61u, 0x13D84E07u, 0xA2B6F159u, 0x6C0E93D4u};

    virtual uint32_t GetSize() = 0;                                  // 3: bytes held
    // *size in: the buffer's size; out: the bytes copied.
    virtual TarvResult GetData(void* buffer, uint32_t* size) = 0;    // 4

protected:
    ~IEventData() = default;
};

// The record of a type-19 sample, reached by QueryInterface on the sample.
// Fields are short texts; format 1 asks for narrow decimal text.
struct IEventRecord : ITarvInterface {
    static constexpr TarvIid kIid = {0x0F6D3B8Au, 0x9E214C75u, 0x58A1D0C3u, 0xB7324E16u};

    virtual TarvResult Open(uint32_t* handle) = 0;                                       // 3
    // *size in: the buffer's size; out: the bytes written.
    virtual TarvResult GetField(uint32_t handle, uint32_t field, uint32_t format, char* buffer,
                                uint32_t* size) = 0;                                     // 4
    virtual void Close(uint32_t handle) = 0;                                             // 5

protected:
    ~IEventRecord() = default;
};

// ---- the engine's way to the service host ------------------------------------------

// The engine service object (IPluginManager::GetService(COMPONENT_ENGINE_SERVICE, 0))
// answers this identifier with the object that leads to the service host's
// configuration service; that object answers IConfigService, which answers
// IConfigTransport and IEventSourceChannel.
inline constexpr TarvIid kIidEngineHostLink = {0x2D7F90B4u, 0x61E3A528u, 0xC94B0E7Fu,
                                               0x17A5D36Cu};

// The engine's event-source component, as the service host offers it.
struct IEventSourceChannel : ITarvInterface {
    static constexpr TarvIid kIid = {0x8C21E54Fu, 0x3A7D49B0u, 0xE6015F2Du, 0x94BC7A83u};

    // As IConfigTransport::Write.
    virtual TarvResult Send(uint32_t handle, int32_t profile, uint32_t itemId,
                            ITarvSerializable* value, ConfigResultList* results) = 0;    // 3
    virtual TarvResult Control(uint32_t handle, int32_t profile, uint32_t itemId,
                               uint32_t value, uint32_t flag) = 0;                       // 4

protected:
    ~IEventSourceChannel() = default;
};

// One entry of the analysis context's request list (item 0x40101C1), as the
// coordinator hands it out: the name follows inline, NUL-terminated.
struct TarvEventRequestEntry {
    uint32_t action;
    const void* data;
    uint32_t length;
    char16_t name[1];
};
#if defined(__i386__)
static_assert(offsetof(TarvEventRequestEntry, data) == 4);
static_assert(offsetof(TarvEventRequestEntry, length) == 8);
static_assert(offsetof(TarvEventRequestEntry, name) == 12);
#endif

// ---- the engine's platform library -------------------------------------------------

struct TarvPalObject;  // made by VEBPAL_InitializeObject for one sample
struct TarvPalItem;    // found by ZUTPAL_FindFirstItem

extern "C" {

VEBPAL_API TarvResult TARV_ENGINE_CDECL VEBPAL_InitializeObject(TarvPalObject** out,
                                                                IPluginManager* pluginManager,
                                                                IManagerBase* manager,
                                                                TProfile profile,
                                                                ISample* sample);
VEBPAL_API void TARV_ENGINE_CDECL VEBPAL_FreeObject(TarvPalObject* object);
VEBPAL_API TarvResult TARV_ENGINE_CDECL ZUTPAL_SetInfoItem(TarvPalObject* object, uint32_t item,
                                                           const void* data, uint32_t size);
VEBPAL_API TarvResult TARV_ENGINE_CDECL ZUTPAL_FindFirstItem(TarvPalObject* object, uint32_t item,
                                                             TarvPalItem** out);
// kCoordMoreData with *size the size needed when buffer is null or too small.
VEBPAL_API TarvResult TARV_ENGINE_CDECL ZUTPAL_GetBLKValue(TarvPalItem* item, uint32_t index,
                                                           void* buffer, uint32_t* size);
VEBPAL_API void TARV_ENGINE_CDECL ZUTPAL_FindCloseItem(TarvPalItem* item);
// As MultiByteToWideChar: bytes -1 for a NUL-terminated text; units 0 asks
// for the size needed. Answers the units written (or needed), 0 on failure.
VEBPAL_API int32_t TARV_ENGINE_CDECL VEZMultibyteToWideChar(uint32_t codePage, const char* text,
                                                            int32_t bytes, char16_t* out,
                                                            int32_t units);

}  // extern "C"
