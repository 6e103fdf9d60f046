// Containers of arbitrary serializable objects: CTarvSerializableList (an
// ordered sequence) and CTarvSerializableMap (text keys in code-unit order).
// Both hold copies made through the module factory, one reference each, and
// write their elements as polymorphic objects.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tarv/framework/values.h>

class CTarvSerializableList : public ITarvSerializableList {
    TARV_REFCOUNTED_BODY(CTarvSerializableList)

public:
    CTarvSerializableList() = default;
    static ITarvSerializable* CreateInstance() { return TarvNew<CTarvSerializableList>(); }

    TarvResult QueryInterface(TarvIid iid, void** out) override;
    void Reset() override {}
    void Clear() override { ClearAll(); }
    const char16_t* GetTypeName() override { return TarvTypeName::kSerializableList; }
    TARV_SERIALIZABLE_DEFAULTS
    TarvResult Serialize(ITarvArchive* archive) override;
    TarvResult Deserialize(ITarvArchive* archive) override;

    uint32_t GetCount() override { return static_cast<uint32_t>(items_.size()); }
    void Add(ITarvSerializable* item) override;
    TarvResult GetAt(uint32_t index, ITarvSerializable** out) override;
    TarvResult RemoveAt(uint32_t index) override;
    void ClearAll() override;
    void* DeletingDestructor(uint32_t flags) override;

protected:
    ~CTarvSerializableList() { ClearAll(); }

private:
    std::vector<ITarvSerializable*> items_;
};

class CTarvSerializableMap : public ITarvSerializableMap {
    TARV_REFCOUNTED_BODY(CTarvSerializableMap)

public:
    using Entries = std::map<std::u16string, TarvPtr<ITarvSerializable>>;

    CTarvSerializableMap() = default;
    static ITarvSerializable* CreateInstance() { return TarvNew<CTarvSerializableMap>(); }

    TarvResult QueryInterface(TarvIid iid, void** out) override;
    void Reset() override {}
    void Clear() override { ClearAll(); }
    const char16_t* GetTypeName() override { return TarvTypeName::kSerializableMap; }
    TARV_SERIALIZABLE_DEFAULTS
    TarvResult Serialize(ITarvArchive* archive) override;
    TarvResult Deserialize(ITarvArchive* archive) override;

    uint32_t GetCount() override { return static_cast<uint32_t>(entries_.size()); }
    TarvResult GetKeyAt(uint32_t index, ITarvSerializable** out) override;
    TarvResult Set(ITarvSerializable* key, ITarvSerializable* value) override;
    TarvResult Get(ITarvSerializable* key, ITarvSerializable** out) override;
    TarvResult Remove(ITarvSerializable* key) override;
    void ClearAll() override { entries_.clear(); }
    void* DeletingDestructor(uint32_t flags) override;

    const Entries& GetEntries() const { return entries_; }

protected:
    ~CTarvSerializableMap() = default;

private:
    Entries entries_;
};

// A copy of `item` made through the module factory (count 1), or null when
// its type is not registered or no memory is left.
ITarvSerializable* TarvCloneThroughFactory(ITarvSerializable* item);
