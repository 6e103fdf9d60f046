// The serialization contract: archives, the type factory, serializable
// objects, their simple views, the list and map interfaces and the message
// envelope. Slot numbers are given beside each operation.
#pragma once

#include <cstdint>
#include <string>

#include <tarv/framework/interface.h>

struct ITarvSerializable;
struct ITarvMessageBase;

// ---- ITarvArchive (not counted; owned by its creator) ----------------------

struct ITarvArchive {
    virtual void Destroy() = 0;                                                     // 0
    virtual bool IsValid() = 0;                                                     // 1
    virtual bool BeginRead() = 0;                                                   // 2
    virtual void EndRead() = 0;                                                     // 3
    virtual uint32_t Write(const void* src, uint32_t elementSize, uint32_t count) = 0;  // 4
    virtual uint32_t Read(void* dst, uint32_t elementSize, uint32_t count) = 0;     // 5
    virtual void* DeletingDestructor(uint32_t flags) = 0;                           // 6

protected:
    ~ITarvArchive() = default;
};

// ---- ITarvFactory (not counted; one per module) ----------------------------

// Makes a new object with count 1, or null (never throws).
using TarvCreator = ITarvSerializable* (*)();

struct ITarvFactory {
    virtual void Register(const char16_t* typeName, TarvCreator creator) = 0;  // 0
    virtual TarvCreator Lookup(const char16_t* typeName) = 0;                  // 1
    virtual void* DeletingDestructor(uint32_t flags) = 0;                      // 2

protected:
    ~ITarvFactory() = default;
};

// ---- ITarvSerializable ----------------------------------------------------

struct ITarvSerializable : ITarvInterface {
    static constexpr TarvIid kIid = {0x8682D7EFu, 0xE3421FABu, 0x9726E8A0u, 0x92A660DEu};

    virtual void Reset() = 0;                                  // 3
    virtual void Clear() = 0;                                  // 4
    virtual const char16_t* GetTypeName() = 0;                 // 5
    virtual void OnSerialized(ITarvArchive* archive) = 0;      // 6
    virtual void OnDeserialized(ITarvArchive* archive) = 0;    // 7
    // The return value is the archive's status word; callers judge the status.
    virtual TarvResult Serialize(ITarvArchive* archive) = 0;   // 8
    virtual TarvResult Deserialize(ITarvArchive* archive) = 0; // 9
    virtual void CopyFrom(ITarvSerializable* source) = 0;      // 10
    virtual ITarvMessageBase* Execute() = 0;                   // 11
    // Slot 12 is the deleting destructor of a class built directly on this
    // interface (declare `virtual void* DeletingDestructor(uint32_t flags)` as
    // its first new slot); interfaces with more slots put theirs after them.

protected:
    ~ITarvSerializable() = default;
};

// ---- simple views (not counted; live as long as their object) --------------

struct ISimpleSerializable {
    static constexpr TarvIid kIid = {0x7CECA30Du, 0xDD40D798u, 0xDC64579Bu, 0xD5D7AD1Au};

    virtual const void* GetData() = 0;  // 0: the value; for strings the first character
    virtual uint32_t GetSize() = 0;     // 1: bytes

protected:
    ~ISimpleSerializable() = default;
};

// One identifier for every element type: compare the object's type name to
// learn the element type.
inline constexpr TarvIid kIidSimpleSerializableList = {0xE1C4C308u, 0xB542BD5Fu, 0x20D81190u,
                                                      0xDF698F01u};

// Element access of CSimpleSerializableList<T>, scalars.
template <class T>
struct ISimpleSerializableList {
    static constexpr TarvIid kIid = kIidSimpleSerializableList;

    virtual uint32_t GetCount() = 0;                          // 0
    virtual void Add(const T* value) = 0;                     // 1
    virtual TarvResult GetAt(uint32_t index, T* out) = 0;     // 2
    virtual TarvResult RemoveAt(uint32_t index) = 0;          // 3
    virtual void Clear() = 0;                                 // 4

protected:
    ~ISimpleSerializableList() = default;
};

// Element access of the string lists: texts in, caller's buffers out.
// GetAt: *length is the buffer's size in characters; a short buffer gets
// TARV_E_BUFFERTOOSMALL with the needed size (NUL included) in *length.
template <class C>
struct ISimpleSerializableList<std::basic_string<C>> {
    static constexpr TarvIid kIid = kIidSimpleSerializableList;

    virtual uint32_t GetCount() = 0;                                              // 0
    virtual void Add(const C* text) = 0;                                          // 1
    virtual TarvResult GetAt(uint32_t index, C* buffer, uint32_t* length) = 0;    // 2
    virtual TarvResult RemoveAt(uint32_t index) = 0;                              // 3
    virtual void Clear() = 0;                                                     // 4

protected:
    ~ISimpleSerializableList() = default;
};

// ---- IBasicTarvSerializable: the typed-blob view of CBasicSerializable ------

// Tags of the typed blob.
inline constexpr uint32_t kBasicTypeText = 5;   // UTF-16 text with its NUL
inline constexpr uint32_t kBasicTypeInt32 = 7;  // signed 32-bit integer

struct IBasicTarvSerializable : ITarvInterface {
    static constexpr TarvIid kIid = {0x709DCE60u, 0xD5475595u, 0x441F66B4u, 0x45C0E644u};

    virtual uint32_t GetSize() = 0;  // 3
    virtual uint32_t GetType() = 0;  // 4
    virtual void* GetData() = 0;     // 5

protected:
    ~IBasicTarvSerializable() = default;
};

// ---- containers -----------------------------------------------------------

struct ITarvSerializableList : ITarvSerializable {
    static constexpr TarvIid kIid = {0x058BA29Bu, 0x01445CDEu, 0x6018B981u, 0xF123192Du};

    virtual uint32_t GetCount() = 0;                                            // 12
    // Stores a copy made through the module factory; an unregistered type adds nothing.
    virtual void Add(ITarvSerializable* item) = 0;                              // 13
    virtual TarvResult GetAt(uint32_t index, ITarvSerializable** out) = 0;      // 14
    virtual TarvResult RemoveAt(uint32_t index) = 0;                            // 15
    // The list's own Clear; named apart from slot 4 so that it keeps a slot of its own.
    virtual void ClearAll() = 0;                                                // 16
    virtual void* DeletingDestructor(uint32_t flags) = 0;                       // 17

protected:
    ~ITarvSerializableList() = default;
};

struct ITarvSerializableMap : ITarvSerializable {
    static constexpr TarvIid kIid = {0x01DF9865u, 0xC84A5542u, 0x4161E694u, 0xA5E41D46u};

    virtual uint32_t GetCount() = 0;                                                // 12
    virtual TarvResult GetKeyAt(uint32_t index, ITarvSerializable** out) = 0;       // 13
    virtual TarvResult Set(ITarvSerializable* key, ITarvSerializable* value) = 0;   // 14
    virtual TarvResult Get(ITarvSerializable* key, ITarvSerializable** out) = 0;    // 15
    virtual TarvResult Remove(ITarvSerializable* key) = 0;                          // 16
    // The map's own Clear; named apart from slot 4 so that it keeps a slot of its own.
    virtual void ClearAll() = 0;                                                    // 17
    virtual void* DeletingDestructor(uint32_t flags) = 0;                           // 18

    // Set with a text key made from `name` and a 32-bit integer value.
    static TarvResult SetUInt32(ITarvSerializableMap* map, const char16_t* name,
                                const uint32_t* value);

protected:
    ~ITarvSerializableMap() = default;
};

// ---- the message envelope -------------------------------------------------

struct ITarvMessageBase : ITarvSerializable {
    static constexpr TarvIid kIid = {0x8A35C891u, 0x48487402u, 0x8492BF9Bu, 0x770D0F78u};

    virtual uint32_t GetId() = 0;                                         // 12
    virtual int32_t GetResult() = 0;                                      // 13: low 32 bits
    virtual ITarvSerializable* GetPayloadObject(ITarvFactory* factory) = 0;  // 14: new reference
    virtual void* DeletingDestructor(uint32_t flags) = 0;                 // 15

protected:
    ~ITarvMessageBase() = default;
};
