// The framework's own serializable types, in the order every module registers them.
#include <tarv/framework/collections.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/framework/value_list.h>
#include <tarv/framework/values.h>

namespace {
const TarvFrameworkType kTypes[] = {
    {TarvTypeName::kWString, &CSimpleSerializable<std::u16string>::CreateInstance},
    {TarvTypeName::kString, &CSimpleSerializable<std::string>::CreateInstance},
    {TarvTypeName::kWStringList, &CSimpleSerializableList<std::u16string>::CreateInstance},
    {TarvTypeName::kStringList, &CSimpleSerializableList<std::string>::CreateInstance},
    {TarvTypeName::kSerializableList, &CTarvSerializableList::CreateInstance},
    {TarvTypeName::kSerializableMap, &CTarvSerializableMap::CreateInstance},
    {TarvTypeName::kBasic, &CBasicSerializable::CreateInstance},
    {TarvTypeName::kUInt32, &CSimpleSerializable<uint32_t>::CreateInstance},
    {TarvTypeName::kBool, &CSimpleSerializable<bool>::CreateInstance},
    {TarvTypeName::kInt32, &CSimpleSerializable<int32_t>::CreateInstance},
    {TarvTypeName::kDouble, &CSimpleSerializable<double>::CreateInstance},
    {TarvTypeName::kUInt8, &CSimpleSerializable<uint8_t>::CreateInstance},
    {TarvTypeName::kUInt16, &CSimpleSerializable<uint16_t>::CreateInstance},
    {TarvTypeName::kUInt64, &CSimpleSerializable<uint64_t>::CreateInstance},
    {TarvTypeName::kInt64, &CSimpleSerializable<int64_t>::CreateInstance},
    {TarvTypeName::kBoolList, &CSimpleSerializableList<bool>::CreateInstance},
    {TarvTypeName::kInt32List, &CSimpleSerializableList<int32_t>::CreateInstance},
    {TarvTypeName::kUInt32List, &CSimpleSerializableList<uint32_t>::CreateInstance},
    {TarvTypeName::kDoubleList, &CSimpleSerializableList<double>::CreateInstance},
    {TarvTypeName::kUInt8List, &CSimpleSerializableList<uint8_t>::CreateInstance},
    {TarvTypeName::kUInt64List, &CSimpleSerializableList<uint64_t>::CreateInstance},
    {TarvTypeName::kInt64List, &CSimpleSerializableList<int64_t>::CreateInstance},
};
}  // namespace

const TarvFrameworkType* TarvFrameworkTypes(uint32_t* count) {
    if (count != nullptr) {
        *count = sizeof(kTypes) / sizeof(kTypes[0]);
    }
    return kTypes;
}

void TarvRegisterFrameworkTypes() {
    CTarvFactory* factory = nullptr;
    try {
        factory = CTarvFactory::GetInstance();
    } catch (...) {
        return;
    }
    for (const TarvFrameworkType& type : kTypes) {
        factory->Register(type.name, type.creator);
    }
}
