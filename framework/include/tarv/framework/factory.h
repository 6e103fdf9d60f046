// The module's type factory: type-name strings to creators, keyed by the djb2
// hash of the name. One per module (each deliverable that links the
// framework), created by the first registration.
#pragma once

#include <cstdint>
#include <vector>

#include <tarv/framework/serializable.h>

// djb2 over the UTF-16 units up to the NUL; null hashes like "" (5381).
constexpr uint32_t TarvHashName(const char16_t* name) {
    uint32_t h = 5381;
    if (name != nullptr) {
        for (const char16_t* p = name; *p != 0; ++p) {
            h = h * 33u + static_cast<uint32_t>(*p);
        }
    }
    return h;
}

class CTarvFactory final : public ITarvFactory {
public:
    struct Entry {
        uint32_t hash;
        TarvCreator creator;
    };

    // The module's factory, allocated on the first call (raises std::bad_alloc
    // when that allocation fails). Inline: every temporary archive asks.
    static CTarvFactory* GetInstance() {
        CTarvFactory* factory = instance_;
        return factory != nullptr ? factory : CreateInstance();
    }
    // The factory if it exists, without creating it.
    static CTarvFactory* Existing() { return instance_; }
    // Destroys the module's factory (the exit handler's work); a later
    // GetInstance makes a new, empty one.
    static void DestroyInstance();
    // Registers DestroyInstance to run when the module is unloaded.
    static void RegisterExitHandler();

    // A later registration of the same hash replaces the creator. Never throws:
    // a registration that cannot get memory is dropped.
    void Register(const char16_t* typeName, TarvCreator creator) override;
    TarvCreator Lookup(const char16_t* typeName) override;
    void* DeletingDestructor(uint32_t flags) override;

    const std::vector<uint32_t>& Hashes() const { return hashes_; }
    const std::vector<Entry>& Entries() const { return entries_; }

    // Lookup, then the creator; null when the name is not registered or the
    // creator made nothing.
    ITarvSerializable* Create(const char16_t* typeName);

private:
    CTarvFactory() = default;
    ~CTarvFactory() = default;
    static CTarvFactory* CreateInstance();

    // The module's factory: each deliverable linking the framework has its own.
    static CTarvFactory* instance_;

    std::vector<uint32_t> hashes_;
    std::vector<Entry> entries_;
};

// The 22 framework type names, in their registration order.
namespace TarvTypeName {
inline constexpr const char16_t* kWString =
    u"class CSimpleSerializable<class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> > > *";
inline constexpr const char16_t* kString =
    u"class CSimpleSerializable<class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> > > *";
inline constexpr const char16_t* kWStringList =
    u"class CSimpleSerializableList<class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> > > *";
inline constexpr const char16_t* kStringList =
    u"class CSimpleSerializableList<class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> > > *";
inline constexpr const char16_t* kSerializableList = u"class CTarvSerializableList *";
inline constexpr const char16_t* kSerializableMap = u"class CTarvSerializableMap *";
inline constexpr const char16_t* kBasic = u"class CBasicSerializable *";
inline constexpr const char16_t* kUInt32 = u"class CSimpleSerializable<unsigned long> *";
inline constexpr const char16_t* kBool = u"class CSimpleSerializable<bool> *";
inline constexpr const char16_t* kInt32 = u"class CSimpleSerializable<int> *";
inline constexpr const char16_t* kDouble = u"class CSimpleSerializable<double> *";
inline constexpr const char16_t* kUInt8 = u"class CSimpleSerializable<unsigned char> *";
inline constexpr const char16_t* kUInt16 = u"class CSimpleSerializable<uint16_t> *";
inline constexpr const char16_t* kUInt64 = u"class CSimpleSerializable<unsigned __int64> *";
inline constexpr const char16_t* kInt64 = u"class CSimpleSerializable<__int64> *";
inline constexpr const char16_t* kBoolList = u"class CSimpleSerializableList<bool> *";
inline constexpr const char16_t* kInt32List = u"class CSimpleSerializableList<int> *";
inline constexpr const char16_t* kUInt32List = u"class CSimpleSerializableList<unsigned long> *";
inline constexpr const char16_t* kDoubleList = u"class CSimpleSerializableList<double> *";
inline constexpr const char16_t* kUInt8List = u"class CSimpleSerializableList<unsigned char> *";
inline constexpr const char16_t* kUInt64List = u"class CSimpleSerializableList<unsigned __int64> *";
inline constexpr const char16_t* kInt64List = u"class CSimpleSerializableList<__int64> *";
inline constexpr const char16_t* kMessageBase = u"class CTarvMessageBase *";
}  // namespace TarvTypeName

struct TarvFrameworkType {
    const char16_t* name;
    TarvCreator creator;
};
// The 22 framework types with their creators, in registration order.
const TarvFrameworkType* TarvFrameworkTypes(uint32_t* count);

// Registers the 22 framework types with the module factory, in their order.
// Each module calls it at its place in its own static-initialization sequence.
void TarvRegisterFrameworkTypes();

// A static registration: `static const TarvTypeRegistration reg(u"class X *", &X::CreateInstance);`
struct TarvTypeRegistration {
    TarvTypeRegistration(const char16_t* typeName, TarvCreator creator);
};
