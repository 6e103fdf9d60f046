// Simple serializable values: CSimpleSerializable<T> (one value of a fixed
// type), CBasicSerializable (a typed blob of text or a 32-bit integer, used
// as a map key) and GetSerializableValue<T>.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/serializable.h>

// ---- shared behaviour of the framework's serializable classes --------------

// Exact unit-by-unit comparison of two type names (null matches nothing).
bool TarvSameTypeName(const char16_t* a, const char16_t* b);

// CopyFrom shared by the framework classes: equal type names, then a pass
// through a temporary archive with the module factory. Never throws; true
// when the names matched and the copy read back completely.
bool TarvCopyThroughArchive(ITarvSerializable* self, ITarvSerializable* source);
// The same copy, answering why it failed: TARV_E_OUTOFMEMORY when memory ran
// out on the way, TARV_E_BADDATA when the names differ or the source's bytes
// did not read back whole as the own type.
TarvResult TarvCopyChecked(ITarvSerializable* self, ITarvSerializable* source);

// `new T(args...)`, or null when no memory is left.
template <class T, class... A>
T* TarvNew(A&&... args) {
    try {
        return new T(static_cast<A&&>(args)...);
    } catch (...) {
        TarvNoteAllocationFailure();
        return nullptr;
    }
}

// Reference counting, QueryInterface over a list of answered views, the
// defaults of ITarvSerializable, and the deleting destructor (slot after the
// interface's slots) for a class Derived built on Interface.
#define TARV_REFCOUNTED_BODY(Derived)                                   \
public:                                                                 \
    int32_t AddRef() override { return refs_.Increment(); }             \
    int32_t Release() override {                                        \
        int32_t left = refs_.Decrement();                               \
        if (left == 0) {                                                \
            this->DeletingDestructor(1);                                \
        }                                                               \
        return left;                                                    \
    }                                                                   \
    int32_t RefCount() const { return refs_.Value(); }                  \
                                                                        \
private:                                                                \
    TarvRefCount refs_;

// The slots every framework class answers the same way.
#define TARV_SERIALIZABLE_DEFAULTS                                                     \
    void OnSerialized(ITarvArchive*) override {}                                       \
    void OnDeserialized(ITarvArchive*) override {}                                     \
    void CopyFrom(ITarvSerializable* source) override { TarvCopyThroughArchive(this, source); } \
    ITarvMessageBase* Execute() override { return nullptr; }

// The deleting destructor's body: flag bit 0 frees the memory.
#define TARV_DELETE_THIS(Class, flags)     \
    this->Class::~Class();                 \
    if ((flags) & 1) {                     \
        ::operator delete(this);           \
    }                                      \
    return this

// ---- value traits ----------------------------------------------------------

// The registered names of CSimpleSerializable<T> and CSimpleSerializableList<T>
// (there is no list of 16-bit values).
template <class T>
struct TarvValueTraits;

#define TARV_VALUE_TRAITS(T, valueName, listName)                \
    template <>                                                  \
    struct TarvValueTraits<T> {                                  \
        static const char16_t* Name() { return valueName; }      \
        static const char16_t* ListName() { return listName; }   \
    };

TARV_VALUE_TRAITS(bool, TarvTypeName::kBool, TarvTypeName::kBoolList)
TARV_VALUE_TRAITS(uint8_t, TarvTypeName::kUInt8, TarvTypeName::kUInt8List)
TARV_VALUE_TRAITS(uint16_t, TarvTypeName::kUInt16, nullptr)
TARV_VALUE_TRAITS(int32_t, TarvTypeName::kInt32, TarvTypeName::kInt32List)
TARV_VALUE_TRAITS(uint32_t, TarvTypeName::kUInt32, TarvTypeName::kUInt32List)
TARV_VALUE_TRAITS(int64_t, TarvTypeName::kInt64, TarvTypeName::kInt64List)
TARV_VALUE_TRAITS(uint64_t, TarvTypeName::kUInt64, TarvTypeName::kUInt64List)
TARV_VALUE_TRAITS(double, TarvTypeName::kDouble, TarvTypeName::kDoubleList)
TARV_VALUE_TRAITS(std::u16string, TarvTypeName::kWString, TarvTypeName::kWStringList)
TARV_VALUE_TRAITS(std::string, TarvTypeName::kString, TarvTypeName::kStringList)
#undef TARV_VALUE_TRAITS

template <class T>
inline constexpr bool kTarvIsText =
    std::is_same_v<T, std::u16string> || std::is_same_v<T, std::string>;

// ---- CSimpleSerializable<T> ------------------------------------------------

template <class T>
class CSimpleSerializable : public ITarvSerializable, public ISimpleSerializable {
    TARV_REFCOUNTED_BODY(CSimpleSerializable)

public:
    CSimpleSerializable() = default;
    explicit CSimpleSerializable(const T& value) : value_(value) {}

    // Count 1, value 0 / false / empty; null when no memory is left.
    static ITarvSerializable* CreateInstance() { return TarvNew<CSimpleSerializable<T>>(); }

    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (iid == ITarvSerializable::kIid) {
            return TarvQueryAnswer(this, true, static_cast<ITarvSerializable*>(this), out, this);
        }
        return TarvQueryAnswer(this, iid == ISimpleSerializable::kIid,
                               static_cast<ISimpleSerializable*>(this), out, nullptr);
    }

    void Reset() override {
        if constexpr (!kTarvIsText<T>) {
            value_ = T();
        }
    }
    void Clear() override {
        if constexpr (kTarvIsText<T>) {
            value_.clear();
        }
    }
    const char16_t* GetTypeName() override { return TarvValueTraits<T>::Name(); }
    TARV_SERIALIZABLE_DEFAULTS

    TarvResult Serialize(ITarvArchive* archive) override {
        CTarvArchive* a = TarvArchiveOf(archive);
        if (a == nullptr) {
            return TARV_E_INVALIDARG;
        }
        if constexpr (std::is_same_v<T, std::u16string>) {
            a->WriteWString(value_);
        } else if constexpr (std::is_same_v<T, std::string>) {
            a->WriteString(value_);
        } else if constexpr (std::is_same_v<T, bool>) {
            a->BeginFrame();
            const uint8_t byte = value_ ? 1 : 0;
            if (a->WriteValue(byte) == 1) {
                a->EndFrame();
            }
        } else {
            a->BeginFrame();
            if (a->WriteValue(value_) == sizeof(T)) {
                a->EndFrame();
            }
        }
        return static_cast<TarvResult>(a->GetStatus());
    }

    TarvResult Deserialize(ITarvArchive* archive) override {
        CTarvArchive* a = TarvArchiveOf(archive);
        if (a == nullptr) {
            return TARV_E_INVALIDARG;
        }
        if constexpr (std::is_same_v<T, std::u16string>) {
            a->ReadWString(value_);
        } else if constexpr (std::is_same_v<T, std::string>) {
            a->ReadString(value_);
        } else if constexpr (std::is_same_v<T, bool>) {
            a->BeginFrame();
            uint8_t byte = 0;
            if (a->ReadValue(byte) == 1) {
                value_ = byte != 0;
                a->EndFrame();
            }
        } else {
            a->BeginFrame();
            T v;
            if (a->ReadValue(v) == sizeof(T)) {
                value_ = v;
                a->EndFrame();
            }
        }
        return static_cast<TarvResult>(a->GetStatus());
    }

    virtual void* DeletingDestructor(uint32_t flags) {  // 12
        TARV_DELETE_THIS(CSimpleSerializable, flags);
    }

    // ISimpleSerializable
    const void* GetData() override {
        if constexpr (kTarvIsText<T>) {
            return value_.c_str();
        } else {
            return &value_;
        }
    }
    uint32_t GetSize() override {
        if constexpr (kTarvIsText<T>) {
            return static_cast<uint32_t>((value_.size() + 1) * sizeof(typename T::value_type));
        } else {
            return sizeof(T);
        }
    }

    T& Value() { return value_; }
    const T& Value() const { return value_; }
    void SetValue(const T& value) { value_ = value; }

protected:
    ~CSimpleSerializable() = default;

private:
    T value_{};
};

// A value as a local or a member: destroyed by its scope.
template <class T>
using TarvLocalValue = TarvSerializableInPlace<CSimpleSerializable<T>>;

// The value of `source` when its type name is that of CSimpleSerializable<T>;
// the default value otherwise. Never throws.
template <class T>
void GetSerializableValue(ITarvSerializable* source, T& out) {
    TarvLocalValue<T> temp;
    temp.CopyFrom(source);
    try {
        out = temp.Value();
    } catch (...) {
        out = T();
    }
}

// ---- CBasicSerializable ----------------------------------------------------

class CBasicSerializable : public ITarvSerializable, public IBasicTarvSerializable {
    TARV_REFCOUNTED_BODY(CBasicSerializable)

public:
    static constexpr uint32_t kInlineBytes = 8;

    CBasicSerializable() = default;
    // Size 4, tag 7.
    explicit CBasicSerializable(int32_t value);
    // The text with its NUL, tag 5 (empty when no memory is left).
    explicit CBasicSerializable(const char16_t* text);

    static ITarvSerializable* CreateInstance() { return TarvNew<CBasicSerializable>(); }

    TarvResult QueryInterface(TarvIid iid, void** out) override;

    void Reset() override { FreeData(); }
    void Clear() override { FreeData(); }
    const char16_t* GetTypeName() override { return TarvTypeName::kBasic; }
    TARV_SERIALIZABLE_DEFAULTS
    TarvResult Serialize(ITarvArchive* archive) override;
    TarvResult Deserialize(ITarvArchive* archive) override;
    virtual void* DeletingDestructor(uint32_t flags);  // 12

    // IBasicTarvSerializable
    uint32_t GetSize() override { return size_; }
    uint32_t GetType() override { return type_; }
    void* GetData() override { return size_ > kInlineBytes ? heap_ : inline_; }

    // Room for `length` bytes: above 8 a new heap block (an old one freed),
    // else the inside area. Null when the block cannot be had (size stays 0).
    uint8_t* AllocateData(uint32_t length);
    void SetType(uint32_t type) { type_ = type; }
    bool OnHeap() const { return heap_ != nullptr; }

protected:
    ~CBasicSerializable() { FreeData(); }

private:
    void FreeData();

    uint32_t size_ = 0;
    alignas(8) uint8_t inline_[kInlineBytes] = {};
    uint8_t* heap_ = nullptr;
    uint32_t type_ = 0;
};

// Key text of a typed blob: tag 5 its text (bounded by its size), tag 7
// "0x" and eight upper-case hex digits. False for any other tag.
bool TarvBasicKeyText(IBasicTarvSerializable* key, std::u16string& text);
