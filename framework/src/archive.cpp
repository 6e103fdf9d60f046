#include <tarv/framework/archive.h>

#include <new>

namespace {
// Objects being read on this thread, for the nesting limit. Kept outside the
// archive: the serializable classes also read archives that other modules
// built, whose objects end with the overflow vector.
thread_local uint32_t t_objectDepth = 0;
thread_local uint32_t t_allocationFailures = 0;
}  // namespace

void TarvNoteAllocationFailure() { ++t_allocationFailures; }
uint32_t TarvAllocationFailures() { return t_allocationFailures; }

template <uint32_t N>
CTarvArchiveStreamBase<N>* CTarvArchiveStreamBase<N>::Create() {
    try {
        return new CTarvArchiveStreamBase<N>(CTarvFactory::GetInstance());
    } catch (...) {
        return nullptr;
    }
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::Grow(uint32_t newLength) {
    if (newLength <= length_) {
        return;
    }
    if (newLength > N) {
        overflow_.resize(newLength);
        if (length_ <= N) {
            std::memcpy(overflow_.data(), inline_, length_);
        }
    }
    length_ = newLength;
}

template <uint32_t N>
uint32_t CTarvArchiveStreamBase<N>::Write(const void* src, uint32_t elementSize, uint32_t count) {
    const uint64_t n = static_cast<uint64_t>(elementSize) * count;
    if (n == 0) {
        return 0;
    }
    if (src == nullptr || n > 0xFFFFFFFFull - length_) {
        return 0;
    }
    const uint32_t at = length_;
    if (at + n <= N) {
        std::memcpy(inline_ + at, src, static_cast<size_t>(n));
        length_ = at + static_cast<uint32_t>(n);
        return static_cast<uint32_t>(n);
    }
    return WriteGrowing(src, static_cast<uint32_t>(n));
}

template <uint32_t N>
uint32_t CTarvArchiveStreamBase<N>::WriteGrowing(const void* src, uint32_t n) {
    const uint32_t at = length_;
    try {
        Grow(at + n);
    } catch (...) {
        TarvNoteAllocationFailure();
        return 0;
    }
    std::memcpy(Data() + at, src, n);
    return n;
}

template <uint32_t N>
uint32_t CTarvArchiveStreamBase<N>::Read(void* dst, uint32_t elementSize, uint32_t count) {
    const uint64_t n = static_cast<uint64_t>(elementSize) * count;
    if (readPos_ < length_ && static_cast<uint64_t>(length_ - readPos_) >= n) {
        if (n != 0) {
            std::memcpy(dst, Data() + readPos_, static_cast<size_t>(n));
        }
        readPos_ += static_cast<uint32_t>(n);
        return static_cast<uint32_t>(n);
    }
    status_ = kArchiveStatusFail;
    return 0;
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::WriteWString(const char16_t* text, uint32_t units) {
    BeginFrame();
    const uint32_t n = units + 1;
    if (WriteValue(n) != 4) {
        return;
    }
    // The units and their NUL in one transfer.
    if (Write(text, 2, n) == 2ull * n) {
        EndFrame();
    }
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::WriteString(const std::string& text) {
    BeginFrame();
    const uint32_t n = static_cast<uint32_t>(text.size()) + 1;
    if (WriteValue(n) != 4) {
        return;
    }
    if (Write(text.c_str(), 1, n) == n) {
        EndFrame();
    }
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::WriteObject(ITarvSerializable* obj) {
    if (obj == nullptr) {
        return;
    }
    const char16_t* name = obj->GetTypeName();
    uint32_t units = 0;
    if (name != nullptr) {
        while (name[units] != 0) {
            ++units;
        }
    }
    WriteWString(name != nullptr ? name : u"", units);
    obj->Serialize(this);
    obj->OnSerialized(this);
}

template <uint32_t N>
ITarvSerializable* CTarvArchiveStreamBase<N>::ReadObject() {
    char16_t name[kNameUnits] = {};
    BeginFrame();
    uint32_t n = 0;
    if (ReadValue(n) == 4 && n < kNameUnits) {
        if (n == 0 || Read(name, 2, n) == 2 * n) {
            EndFrame();
        }
    }
    if (Failed()) {
        return nullptr;
    }
    name[n < kNameUnits ? n : kNameUnits - 1] = 0;

    if (t_objectDepth >= kMaxObjectDepth) {
        status_ = kArchiveStatusFail;
        return nullptr;
    }
    TarvCreator creator = nullptr;
    if (factory_ != nullptr) {
        creator = factory_->Lookup(name);
    }
    if (creator == nullptr) {
        try {
            creator = CTarvFactory::GetInstance()->Lookup(name);
        } catch (...) {
            TarvNoteAllocationFailure();
            creator = nullptr;
        }
    }
    ITarvSerializable* object = creator != nullptr ? creator() : nullptr;
    if (object == nullptr) {
        status_ = kArchiveStatusFail;
        return nullptr;
    }
    ++t_objectDepth;
    object->Deserialize(this);
    object->OnDeserialized(this);
    --t_objectDepth;
    return object;
}

template <uint32_t N>
template <class C>
void CTarvArchiveStreamBase<N>::ReadText(std::basic_string<C>& out) {
    BeginFrame();
    uint32_t n = 0;
    if (ReadValue(n) != 4) {
        return;
    }
    // The units must be there before room is made for them.
    if (static_cast<uint64_t>(n) * sizeof(C) > Remaining()) {
        status_ = kArchiveStatusFail;
        return;
    }
    C local[kNameUnits];
    std::basic_string<C> heap;
    C* buffer = local;
    if (n > kNameUnits) {
        try {
            heap.resize(n);
        } catch (...) {
            TarvNoteAllocationFailure();
            return;
        }
        buffer = heap.data();
    }
    if (n != 0 && Read(buffer, sizeof(C), n) != n * sizeof(C)) {
        return;
    }
    uint32_t used = n;
    while (used > 0 && buffer[used - 1] == 0) {
        --used;
    }
    try {
        out.assign(buffer, used);
    } catch (...) {
        TarvNoteAllocationFailure();
        return;
    }
    EndFrame();
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::ReadWString(std::u16string& out) {
    ReadText(out);
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::ReadString(std::string& out) {
    ReadText(out);
}

template <uint32_t N>
template <class C>
void CTarvArchiveStreamBase<N>::ReadTextVector(std::vector<std::basic_string<C>>& out) {
    uint32_t count = ReadCount();
    out.clear();
    try {
        // Every string takes at least its 4-byte count.
        const uint32_t reservable = ReservableCount<std::basic_string<C>>(count, 4);
        if (out.capacity() < reservable) {
            out.reserve(reservable);
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (Failed()) {
                break;
            }
            std::basic_string<C> item;
            ReadText(item);
            out.push_back(std::move(item));
        }
    } catch (...) {
        TarvNoteAllocationFailure();
        status_ = kArchiveStatusFail;
    }
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::ReadWStringVector(std::vector<std::u16string>& out) {
    ReadTextVector(out);
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::ReadStringVector(std::vector<std::string>& out) {
    ReadTextVector(out);
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::ReadObjectMap(
    std::map<std::u16string, TarvPtr<ITarvSerializable>>& out) {
    out.clear();
    uint32_t count = ReadCount();
    for (uint32_t i = 0; i < count && !Failed(); ++i) {
        std::u16string key;
        ReadWString(key);
        if (Failed()) {
            // Without its key the entry cannot be placed; its object is not read.
            break;
        }
        TarvPtr<ITarvSerializable> value(ReadObject());
        try {
            // The first occurrence of a key wins; a later value is released.
            out.emplace(std::move(key), std::move(value));
        } catch (...) {
            TarvNoteAllocationFailure();
            status_ = kArchiveStatusFail;
        }
    }
}

template <uint32_t N>
void CTarvArchiveStreamBase<N>::ReadVector(std::vector<uint32_t>& out) {
    uint32_t count = ReadCount();
    try {
        ReadElements(out, count);
    } catch (...) {
        TarvNoteAllocationFailure();
        status_ = kArchiveStatusFail;
        out.clear();
    }
}

template class CTarvArchiveStreamBase<512>;
