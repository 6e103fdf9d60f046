// Seeds of the archive target: an object of every type the framework's
// factory registers, as a polymorphic object and as its fields alone,
// written by the framework itself; containers that nest them; and archives
// whose claims exceed their bytes. Written in the target's input language:
// the byte 0xFF is given as 0xFF 0xFF, and 0xFF k names the k-th type.
#include <string>

#include <tarv/framework/collections.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/framework/value_list.h>
#include <tarv/framework/values.h>

#include "archive_bytes.h"
#include "archive_names.h"
#include "seed_writer.h"

namespace tarv_fuzz {
namespace {

// The index the target's 0xFF k gives a type name.
uint8_t TypeIndex(const char16_t* name) {
    uint32_t count = 0;
    const TarvFrameworkType* types = TarvFrameworkTypes(&count);
    for (uint32_t k = 0; k < count; ++k) {
        if (TarvSameTypeName(types[k].name, name)) return static_cast<uint8_t>(k);
    }
    return static_cast<uint8_t>(count);  // the envelope, registered after them
}

template <class T>
ITarvSerializable* Value(const T& v) {
    return new CSimpleSerializable<T>(v);
}

template <class T>
ITarvSerializable* List(std::vector<T> items) {
    auto* list = new CSimpleSerializableList<T>;
    list->Items() = std::move(items);
    return list;
}

// Both forms of one object (adopted), named after its type.
void Both(SeedSink& out, const std::string& what, ITarvSerializable* raw) {
    TarvPtr<ITarvSerializable> object(raw);
    out.Add("object-" + what, EscapeBytes(ObjectBytes(object.Get())));
    out.Add("fields-" + what, EscapeBytes(FieldBytes(object.Get())));
}

}  // namespace

void WriteSeeds(SeedSink& out) {
    TarvRegisterFrameworkTypes();
    CTarvFactory::GetInstance()->Register(TarvTypeName::kMessageBase, &CTarvMessageBase::CreateInstance);

    Both(out, "wstring", Value<std::u16string>(u"C:\\Program Files\\Agent\\VERSION.INI"));
    Both(out, "string", Value<std::string>("8.0.22.25"));
    Both(out, "wstring-list", List<std::u16string>({u"DovazCatalog", u"", u"Policies.ini"}));
    Both(out, "string-list", List<std::string>({"VERSION", "MODULES", ""}));
    Both(out, "uint32", Value<uint32_t>(0x400B003));
    Both(out, "bool", Value<bool>(true));
    Both(out, "int32", Value<int32_t>(-1034));
    Both(out, "double", Value<double>(12.7));
    Both(out, "uint8", Value<uint8_t>(0x80));
    Both(out, "uint16", Value<uint16_t>(0xFFFF));
    Both(out, "uint64", Value<uint64_t>(1ull << 40));
    Both(out, "int64", Value<int64_t>(-1));
    Both(out, "bool-list", List<bool>({true, false, true}));
    Both(out, "int32-list", List<int32_t>({-1, 0, 7}));
    Both(out, "uint32-list", List<uint32_t>({0x400B000, 1}));
    Both(out, "double-list", List<double>({0.1, -2.5}));
    Both(out, "uint8-list", List<uint8_t>({1, 2, 0xFF}));
    Both(out, "uint64-list", List<uint64_t>({0, 0xFFFFFFFFFFFFFFFFull}));
    Both(out, "int64-list", List<int64_t>({-5, 1ll << 33}));
    Both(out, "basic-text", new CBasicSerializable(u"ItemList.Size"));
    Both(out, "basic-int32", new CBasicSerializable(int32_t{0x400B000}));

    // Containers of the others, one nested in the other.
    TarvPtr<ITarvSerializable> inner(new CTarvSerializableList);
    TarvPtr<ITarvSerializable> flag(Value<bool>(true));
    static_cast<CTarvSerializableList*>(inner.Get())->Add(flag.Get());
    auto* list = new CTarvSerializableList;
    for (ITarvSerializable* item : {Value<uint32_t>(7), Value<std::u16string>(u"text"), List<int32_t>({-1, 2}),
                                    static_cast<ITarvSerializable*>(new CBasicSerializable(u"key"))}) {
        list->Add(item);
        item->Release();
    }
    list->Add(inner.Get());
    auto* map = new CTarvSerializableMap;
    TarvPtr<ITarvSerializable> key(Value<std::u16string>(u"Count"));
    TarvPtr<ITarvSerializable> other(Value<std::u16string>(u"ProtectionID_0"));
    TarvPtr<ITarvSerializable> count(Value<uint32_t>(11));
    map->Set(key.Get(), count.Get());
    map->Set(other.Get(), list);
    Both(out, "list", list);
    Both(out, "map", map);

    // The envelope, around an object and with a result only.
    TarvPtr<ITarvSerializable> payload(Value<uint32_t>(5));
    Both(out, "envelope", new CTarvMessageBase(payload.Get()));
    Both(out, "envelope-result", new CTarvMessageBase(int32_t{-1000}));

    // Claims beyond the bytes there are.
    const uint8_t kList = TypeIndex(TarvTypeName::kSerializableList);
    std::vector<uint8_t> deep;
    for (int level = 0; level < 70; ++level) {  // deeper than objects may nest
        deep.insert(deep.end(), {0xFF, kList, 1, 0, 0, 0});
    }
    deep.insert(deep.end(), {0xFF, TypeIndex(TarvTypeName::kUInt32), 7, 0, 0, 0});
    out.Add("hostile-nested-lists", deep);
    out.Add("hostile-list-count",
            EscapeBytes(RawBytes().Name(TarvTypeName::kSerializableList).U32(0xFFFFFFFF)
                        .Name(TarvTypeName::kUInt32).U32(1).Get()));
    out.Add("hostile-text-count", EscapeBytes(RawBytes().Name(TarvTypeName::kWString).U32(0x7FFFFFFF).U32(0x41).Get()));
    out.Add("hostile-list-of-texts",
            EscapeBytes(RawBytes().Name(TarvTypeName::kWStringList).U32(0x40000000).U32(2).U32(0x41).Get()));
    out.Add("hostile-basic-size", EscapeBytes(RawBytes().Name(TarvTypeName::kBasic).U32(0xFFFFFFF0).U32(5).Get()));
    out.Add("hostile-envelope-payload",
            EscapeBytes(RawBytes().Name(TarvTypeName::kMessageBase).U32(0x400B000).U64(0).U32(0x1000).U8(1).Get()));
    out.Add("hostile-map-keys",
            EscapeBytes(RawBytes().Name(TarvTypeName::kSerializableMap).U32(3)
                        .Name(u"k").Name(TarvTypeName::kBool).U8(1)
                        .Name(u"k").Name(TarvTypeName::kBool).U8(0)
                        .U32(0xFFFFFFFF).Get()));
    out.Add("hostile-long-name", EscapeBytes(RawBytes().U32(256).Bytes(std::vector<uint8_t>(512, 'A')).Get()));
    out.Add("hostile-unknown-name", EscapeBytes(RawBytes().Name(u"class CUnknown *").U32(1).Get()));

    CTarvFactory::DestroyInstance();
}

}  // namespace tarv_fuzz
