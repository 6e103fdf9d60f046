#include "byte_array.h"

#include <cstring>

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>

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

void CSimpleSerializableByteArray::CopyFrom(ITarvSerializable* source) {
    auto* from = dynamic_cast<CSimpleSerializableByteArray*>(source);
    if (from == nullptr) {
        return;
    }
    void* block = nullptr;
    const uint32_t length = from->length_;
    if (length != 0) {
        block = AllocateNoThrow(length);
        if (block == nullptr) {
            return;
        }
        std::memcpy(block, from->data_, length);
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
