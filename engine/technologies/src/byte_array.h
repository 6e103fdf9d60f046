// CSimpleSerializableByteArray: an opaque block of bytes as a configuration
// value (wire form: uint32 length, then the bytes). Its block and the object
// itself come from the engine's allocator.
#pragma once

#include <cstdint>

#include <tarv/framework/serializable.h>

namespace vebmdt {

inline constexpr const char16_t* kByteArrayTypeName = u"class CSimpleSerializableByteArray *";

class CSimpleSerializableByteArray final : public ITarvSerializable, public ISimpleSerializable {
public:
    // The factory's creator: count 1, no data; null without memory.
    static ITarvSerializable* CreateInstance();
    // Count 1, owning `block` (from Qmalloc) of `length` bytes; without
    // memory null, and the block is freed.
    static CSimpleSerializableByteArray* Adopt(void* block, uint32_t length);

    int32_t AddRef() override;                                       // 0
    int32_t Release() override;                                      // 1
    // Answers ITarvSerializable only.
    TarvResult QueryInterface(TarvIid iid, void** out) override;     // 2
    void Reset() override {}                                         // 3
    void Clear() override {}                                         // 4
    const char16_t* GetTypeName() override { return kByteArrayTypeName; }  // 5
    void OnSerialized(ITarvArchive*) override {}                     // 6
    void OnDeserialized(ITarvArchive*) override {}                   // 7
    TarvResult Serialize(ITarvArchive* archive) override;            // 8
    // A length the archive does not hold, or a block that cannot be had,
    // fails the archive's status and leaves the array empty.
    TarvResult Deserialize(ITarvArchive* archive) override;          // 9
    // Only from another byte array (by its type name); anything else is
    // ignored. An array of this module is copied field by field, one of
    // another module through an archive. Without memory, or from bytes that
    // do not read back whole, the array keeps what it had.
    void CopyFrom(ITarvSerializable* source) override;               // 10
    ITarvMessageBase* Execute() override { return nullptr; }         // 11
    virtual void* DeletingDestructor(uint32_t flags);                // 12
    virtual void FreeData();                                         // 13

    // ISimpleSerializable, reached by the plug-in's own code.
    const void* GetData() override { return data_; }
    uint32_t GetSize() override { return length_; }

    int32_t RefCount() const { return refs_.Value(); }

    CSimpleSerializableByteArray() = default;

private:
    ~CSimpleSerializableByteArray();
    bool IsOwnObject(ITarvSerializable* source);

    TarvRefCount refs_;
    void* data_ = nullptr;
    uint32_t length_ = 0;
};

// Registers the plug-in's own types with the module factory, after the
// framework's.
void RegisterPluginTypes();

}  // namespace vebmdt
