#include "serializable_list_int.h"

#include <algorithm>

#include "config_query.h"

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>

namespace ctrlcfg {

TarvResult CSerializableListInt::QueryInterface(TarvIid iid, void** out) {
    return TarvQueryAnswer(this, iid == ITarvSerializable::kIid,
                           static_cast<ITarvSerializable*>(this), out, this);
}

TarvResult CSerializableListInt::Serialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    const uint32_t count = static_cast<uint32_t>(elements_.size());
    a->Write(&count, 4, 1);
    if (count != 0) {
        a->Write(elements_.data(), 4, count);
    }
    return static_cast<TarvResult>(a->GetStatus());
}

TarvResult CSerializableListInt::Deserialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    a->ReadVector(elements_);
    return static_cast<TarvResult>(a->GetStatus());
}

void* CSerializableListInt::DeletingDestructor(uint32_t flags) {
    this->CSerializableListInt::~CSerializableListInt();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

void RegisterModuleTypes() {
    CTarvFactory* factory = nullptr;
    try {
        factory = CTarvFactory::GetInstance();
    } catch (...) {
        return;
    }
    factory->Register(kListIntTypeName, &CSerializableListInt::CreateInstance);
    CTarvFactory::RegisterExitHandler();
    TarvRegisterFrameworkTypes();
}

namespace {
template <class T, class V>
void SetThroughTemporary(ITarvSerializable* target, const V& value) {
    if (target == nullptr) {
        return;
    }
    try {
        TarvLocalValue<T> temp{T(value)};
        target->CopyFrom(&temp);
    } catch (...) {
        // No memory for the temporary's text: nothing is written.
    }
}
}  // namespace

void SetSerializableValue(ITarvSerializable* target, const std::u16string& value) {
    SetThroughTemporary<std::u16string>(target, value);
}
void SetSerializableValue(ITarvSerializable* target, const char16_t* text) {
    if (text != nullptr) {
        SetThroughTemporary<std::u16string>(target, std::u16string_view(text));
    }
}
void SetSerializableValue(ITarvSerializable* target, const char* text) {
    if (text != nullptr) {
        SetThroughTemporary<std::string>(target, std::string_view(text));
    }
}

std::vector<uint32_t> QueryHostItemIds(IConfigTransport* transport) {
    std::vector<uint32_t> ids;
    QueryFirstValue(transport, 0, kHostItemIds, &CSerializableListInt::CreateInstance,
                    [&](ITarvSerializable* value) {
                        TarvInterfaceInPlace<CSerializableListInt> list;
                        list.CopyFrom(value);
                        ids = list.Elements();
                    });
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace ctrlcfg
