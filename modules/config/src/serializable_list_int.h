// CSerializableListInt: this module's counterpart of the host's list of
// 32-bit integers (type name "class CTemplateBuiltSerializableListImp<int> *"),
// the form in which the host hands out its own item ids. And the typed
// writers SetSerializableValue into a caller's value object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tarv/framework/config.h>
#include <tarv/framework/values.h>

namespace ctrlcfg {

inline constexpr const char16_t* kListIntTypeName =
    u"class CTemplateBuiltSerializableListImp<int> *";

class CSerializableListInt : public ITarvSerializable {
    TARV_REFCOUNTED_BODY(CSerializableListInt)

public:
    CSerializableListInt() = default;

    // Count 1, no elements; null when no memory is left.
    static ITarvSerializable* CreateInstance() { return TarvNew<CSerializableListInt>(); }

    TarvResult QueryInterface(TarvIid iid, void** out) override;
    void Reset() override {}
    void Clear() override {}
    const char16_t* GetTypeName() override { return kListIntTypeName; }
    void OnSerialized(ITarvArchive*) override {}
    void OnDeserialized(ITarvArchive*) override {}
    // uint32 count, then the elements (little-endian), both unframed.
    TarvResult Serialize(ITarvArchive* archive) override;
    TarvResult Deserialize(ITarvArchive* archive) override;
    void CopyFrom(ITarvSerializable* source) override { TarvCopyThroughArchive(this, source); }
    ITarvMessageBase* Execute() override { return nullptr; }
    virtual void* DeletingDestructor(uint32_t flags);  // 12

    // The elements as their 32-bit patterns (the owner reads item ids).
    const std::vector<uint32_t>& Elements() const { return elements_; }
    std::vector<uint32_t>& Elements() { return elements_; }

protected:
    ~CSerializableListInt() = default;

private:
    std::vector<uint32_t> elements_;
};

// The host's item that lists the ids it publishes itself.
inline constexpr uint32_t kHostItemIds = 0x401D001u;

// Those ids, ascending, from the first answer of a transport query (profile
// 0); none when there is no answer. Raises std::bad_alloc.
std::vector<uint32_t> QueryHostItemIds(IConfigTransport* transport);

// Registers this module's types with its factory: the integer list first,
// then the factory's exit handler, then the 22 framework types.
void RegisterModuleTypes();

// Writes value into target through CopyFrom of a temporary
// CSimpleSerializable<T>: a target of another type is left as it is, and
// nothing is reported (also when no memory is left).
template <class T>
void SetSerializableValue(ITarvSerializable* target, const T* value) {
    static_assert(std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                  std::is_same_v<T, uint32_t> || std::is_same_v<T, bool>);
    if (target == nullptr || value == nullptr) {
        return;
    }
    TarvLocalValue<T> temp(*value);
    target->CopyFrom(&temp);
}
void SetSerializableValue(ITarvSerializable* target, const std::u16string& value);
void SetSerializableValue(ITarvSerializable* target, const char16_t* text);
void SetSerializableValue(ITarvSerializable* target, const char* text);

}  // namespace ctrlcfg
