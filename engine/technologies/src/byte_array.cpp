#include "byte_array.h"

#include <cstring>

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/values.h>

#include "allocator.h"

namespace vebmdt {

ITarvSerializable* CSimpleSerializableByteArray::CreateInstance() {
    void* block = AllocateNoThrow(sizeof(CSimpleSerializableByteArray));
    return block != nullptr ? new (block) CSimpleSerializableByteArray() : nullptr;
}

CSimpleSerializableByteArray* CSimpleSerializableByteArray::Adopt(void* block, uint32_t length) {
    void* object = AllocateNoThrow(sizeof(CSimpleSerializableByteArray));
    if (object == nullptr) {
        FreeIfNotNull(block);
        return nullptr;
    }
    auto* array = new (object) CSimpleSerializableByteArray();
    array->data_ = block;
    array->length_ = block != nullptr ? length : 0;
    return array;
}

CSimpleSerializableByteArray::~CSimpleSerializableByteArray() { FreeData(); }

int32_t CSimpleSerializableByteArray::AddRef() { return refs_.Increment(); }

int32_t CSimpleSerializableByteArray::Release() {
    const int32_t left = refs_.Decrement();
    if (left == 0) {
        DeletingDestructor(1);
    }
    return left;
}

TarvResult CSimpleSerializableByteArray::QueryInterface(TarvIid iid, void** out) {
    return TarvQueryAnswer(this, iid == ITarvSerializable::kIid,
                           static_cast<ITarvSerializable*>(this), out, this);
}

TarvResult CSimpleSerializableByteArray::Serialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    a->Write(&length_, 4, 1);
    if (length_ != 0) {
        a->Write(data_, 1, length_);
    }
    return static_cast<TarvResult>(a->GetStatus());
}

TarvResult CSimpleSerializableByteArray::Deserialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    FreeData();
    uint32_t length = 0;
    if (a->Read(&length, 4, 1) != 4) {
        return static_cast<TarvResult>(a->GetStatus());
    }
    if (length == 0) {
        return static_cast<TarvResult>(a->GetStatus());
    }
    // Outside bytes: a length the archive does not hold allocates nothing.
    void* block = length <= a->Remaining() ? AllocateNoThrow(length) : nullptr;
    if (block == nullptr || a->Read(block, 1, length) != length) {
        FreeIfNotNull(block);
        a->SetStatus(kArchiveStatusFail);
        return static_cast<TarvResult>(a->GetStatus());
    }
    data_ = block;
    length_ = length;
    return static_cast<TarvResult>(a->GetStatus());
}

bool CSimpleSerializableByteArray::IsOwnObject(ITarvSerializable* source) {
    // The first word of every interface object is its slot table: an object
    // of this class of this module carries this class's own.
    void* theirs = nullptr;
    void* mine = nullptr;
    std::memcpy(&theirs, static_cast<const void*>(source), sizeof theirs);
    std::memcpy(&mine, static_cast<const void*>(static_cast<ITarvSerializable*>(this)), sizeof mine);
    return theirs == mine;
}

void CSimpleSerializableByteArray::CopyFrom(ITarvSerializable* source) {
    // The type name decides: a source from another module, built by another
    // compiler, carries no type information of ours.
    if (source == nullptr || source == static_cast<ITarvSerializable*>(this) ||
        !TarvSameTypeName(source->GetTypeName(), kByteArrayTypeName)) {
        return;
    }
    void* block = nullptr;
    uint32_t length = 0;
    if (IsOwnObject(source)) {
        const auto* from = static_cast<CSimpleSerializableByteArray*>(source);
        length = from->length_;
        if (length != 0) {
            block = AllocateNoThrow(length);
            if (block == nullptr) {
                return;
            }
            std::memcpy(block, from->data_, length);
        }
    } else {
        // Another module's array of the same name: only its bytes are used.
        CSimpleSerializableByteArray copy;
        if (TarvCopyChecked(&copy, source) != TARV_S_OK) {
            return;
        }
        block = copy.data_;
        length = copy.length_;
        copy.data_ = nullptr;
        copy.length_ = 0;
    }
    FreeData();
    data_ = block;
    length_ = length;
}

void* CSimpleSerializableByteArray::DeletingDestructor(uint32_t flags) {
    this->~CSimpleSerializableByteArray();
    if (flags & 1) {
        Qfree(this);
    }
    return this;
}

void CSimpleSerializableByteArray::FreeData() {
    void* block = data_;
    data_ = nullptr;
    length_ = 0;
    FreeIfNotNull(block);
}

void RegisterPluginTypes() {
    CTarvFactory::GetInstance()->Register(kByteArrayTypeName,
                                          &CSimpleSerializableByteArray::CreateInstance);
}

}  // namespace vebmdt
