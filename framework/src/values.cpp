#include <tarv/framework/values.h>

#include <cstring>

bool TarvSameTypeName(const char16_t* a, const char16_t* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool TarvCopyThroughArchive(ITarvSerializable* self, ITarvSerializable* source) {
    return TarvCopyChecked(self, source) == TARV_S_OK;
}

TarvResult TarvCopyChecked(ITarvSerializable* self, ITarvSerializable* source) {
    if (source == nullptr || !TarvSameTypeName(source->GetTypeName(), self->GetTypeName())) {
        return TARV_E_BADDATA;
    }
    const uint32_t failuresBefore = TarvAllocationFailures();
    bool complete = false;
    try {
        // Only the source's type name and bytes are used, so it may come from
        // another module with another layout.
        CTarvArchive temp(CTarvFactory::GetInstance());
        source->Serialize(&temp);
        temp.SetReadPosition(0);
        self->Deserialize(&temp);
        complete = !temp.Failed();
    } catch (...) {
        // A copy that cannot get memory leaves the value as far as it came.
        TarvNoteAllocationFailure();
    }
    if (complete) {
        return TARV_S_OK;
    }
    return TarvAllocationFailures() != failuresBefore ? TARV_E_OUTOFMEMORY : TARV_E_BADDATA;
}

CBasicSerializable::CBasicSerializable(int32_t value) {
    uint8_t* data = AllocateData(4);
    std::memcpy(data, &value, 4);
    type_ = kBasicTypeInt32;
}

CBasicSerializable::CBasicSerializable(const char16_t* text) {
    uint32_t units = 0;
    if (text != nullptr) {
        while (text[units] != 0) {
            ++units;
        }
    }
    const uint32_t bytes = (units + 1) * 2;
    uint8_t* data = AllocateData(bytes);
    if (data != nullptr) {
        if (units != 0) {
            std::memcpy(data, text, units * 2);
        }
        data[bytes - 2] = 0;
        data[bytes - 1] = 0;
        type_ = kBasicTypeText;
    }
}

TarvResult CBasicSerializable::QueryInterface(TarvIid iid, void** out) {
    ITarvSerializable* object = this;
    if (iid == ITarvSerializable::kIid) {
        return TarvQueryAnswer(this, true, object, out, object);
    }
    return TarvQueryAnswer(this, iid == IBasicTarvSerializable::kIid,
                           static_cast<IBasicTarvSerializable*>(this), out, object);
}

void CBasicSerializable::FreeData() {
    delete[] heap_;
    heap_ = nullptr;
    size_ = 0;
    type_ = 0;
}

uint8_t* CBasicSerializable::AllocateData(uint32_t length) {
    delete[] heap_;
    heap_ = nullptr;
    size_ = 0;
    if (length > kInlineBytes) {
        heap_ = new (std::nothrow) uint8_t[length];
        if (heap_ == nullptr) {
            return nullptr;
        }
        size_ = length;
        return heap_;
    }
    size_ = length;
    return inline_;
}

TarvResult CBasicSerializable::Serialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    a->WriteCount(size_);
    if (size_ != 0) {
        a->Write(GetData(), size_, 1);
    }
    a->WriteCount(type_);
    return static_cast<TarvResult>(a->GetStatus());
}

TarvResult CBasicSerializable::Deserialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    FreeData();
    uint32_t size = a->ReadCount();
    // The data must be there before a block is made for it.
    if (size > a->Remaining()) {
        a->SetStatus(kArchiveStatusFail);
        return static_cast<TarvResult>(a->GetStatus());
    }
    uint8_t* data = AllocateData(size);
    if (data == nullptr) {
        TarvNoteAllocationFailure();
        a->SetStatus(kArchiveStatusFail);
        return static_cast<TarvResult>(a->GetStatus());
    }
    if (size != 0) {
        a->Read(data, size, 1);
    }
    type_ = a->ReadCount();
    return static_cast<TarvResult>(a->GetStatus());
}

void* CBasicSerializable::DeletingDestructor(uint32_t flags) {
    TARV_DELETE_THIS(CBasicSerializable, flags);
}

bool TarvBasicKeyText(IBasicTarvSerializable* key, std::u16string& text) {
    const uint32_t type = key->GetType();
    if (type == kBasicTypeText) {
        const auto* data = static_cast<const uint8_t*>(key->GetData());
        const uint32_t units = key->GetSize() / 2;
        text.clear();
        for (uint32_t i = 0; i < units; ++i) {
            char16_t u;
            std::memcpy(&u, data + 2 * i, 2);
            if (u == 0) {
                break;
            }
            text.push_back(u);
        }
        return true;
    }
    if (type == kBasicTypeInt32) {
        uint32_t v = 0;
        if (key->GetSize() >= 4) {
            std::memcpy(&v, key->GetData(), 4);
        }
        static const char16_t kHex[] = u"0123456789ABCDEF";
        text.assign(u"0x");
        for (int shift = 28; shift >= 0; shift -= 4) {
            text.push_back(kHex[(v >> shift) & 0xF]);
        }
        return true;
    }
    return false;
}
