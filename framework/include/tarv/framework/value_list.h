// CSimpleSerializableList<T>: an ordered list of plain values of one type,
// written as a count followed by the elements.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <tarv/framework/values.h>


// Element access for scalars and for texts differs only in GetAt and Add;
// this base supplies the right signatures for ISimpleSerializableList<T>.
template <class T, class Derived>
class CSimpleListAccess : public ISimpleSerializableList<T> {
public:
    // A null value is ignored. The return type is void, so a failed append also passes silently:
    // push_back leaves the list as it was, and only GetCount shows that nothing was added.
    void Add(const T* value) override {
        if (value != nullptr) {
            try {
                Self().items_.push_back(*value);
            } catch (...) {
            }
        }
    }
    TarvResult GetAt(uint32_t index, T* out) override {
        if (out == nullptr || index >= Self().items_.size()) {
            return TARV_E_INVALIDARG;
        }
        *out = Self().items_[index];
        return TARV_S_OK;
    }

private:
    // This cast is valid only because Derived inherits from this very base. Derived must also
    // befriend this class, since items_ is private there.
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class C, class Derived>
class CSimpleListAccess<std::basic_string<C>, Derived>
    : public ISimpleSerializableList<std::basic_string<C>> {
public:
    void Add(const C* text) override {
        if (text != nullptr) {
            try {
                Self().items_.emplace_back(text);
            } catch (...) {
            }
        }
    }
    TarvResult GetAt(uint32_t index, C* buffer, uint32_t* length) override {
        if (length == nullptr || index >= Self().items_.size()) {
            return TARV_E_INVALIDARG;
        }
        const std::basic_string<C>& item = Self().items_[index];
        // The size counts characters, not bytes, and includes the NUL: "abc" needs 4, an empty
        // text 1.
        const uint32_t needed = static_cast<uint32_t>(item.size()) + 1;
        // The size is tested before the buffer pointer, so a null buffer with *length 0 works as a
        // size query: for "abc" it gets TARV_E_BUFFERTOOSMALL and *length 4. Swapping the two
        // tests would break that call.
        if (*length < needed) {
            *length = needed;
            return TARV_E_BUFFERTOOSMALL;
        }
        if (buffer == nullptr) {
            return TARV_E_INVALIDARG;
        }
        *length = needed;
        std::char_traits<C>::copy(buffer, item.c_str(), needed);
        return TARV_S_OK;
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class T>
class CSimpleSerializableList : public ITarvSerializable,
                                public CSimpleListAccess<T, CSimpleSerializableList<T>> {
    TARV_REFCOUNTED_BODY(CSimpleSerializableList)
    friend class CSimpleListAccess<T, CSimpleSerializableList<T>>;

public:
    using Elements = std::vector<T>;

    CSimpleSerializableList() = default;
    static ITarvSerializable* CreateInstance() { return TarvNew<CSimpleSerializableList<T>>(); }

    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (iid == ITarvSerializable::kIid) {
            return TarvQueryAnswer(this, true, static_cast<ITarvSerializable*>(this), out, this);
        }
        // The cast moves the pointer to the second base's subobject. It has to happen here,
        // because the caller receives a bare void* and cannot adjust it later.
        return TarvQueryAnswer(this, iid == kIidSimpleSerializableList,
                               static_cast<ISimpleSerializableList<T>*>(this), out, nullptr);
    }

    void Reset() override {}
    // Slot 4 of both bases: removes all elements.
    void Clear() override { items_.clear(); }
    // CopyFrom compares this name before copying. For uint16_t it would be null, which matches
    // nothing, so such a list could not be copied.
    const char16_t* GetTypeName() override { return TarvValueTraits<T>::ListName(); }
    TARV_SERIALIZABLE_DEFAULTS
    TarvResult Serialize(ITarvArchive* archive) override;
    TarvResult Deserialize(ITarvArchive* archive) override;
    // This must stay the first new virtual of the class, so that it takes the slot right after
    // those of ITarvSerializable. Release calls it with 1 when the count reaches zero, which also
    // frees the memory.
    virtual void* DeletingDestructor(uint32_t flags) {  // 12
        TARV_DELETE_THIS(CSimpleSerializableList, flags);
    }

    uint32_t GetCount() override { return static_cast<uint32_t>(items_.size()); }
    TarvResult RemoveAt(uint32_t index) override {
        if (index >= items_.size()) {
            return TARV_E_INVALIDARG;
        }
        // Later elements move down by one: removing index 1 of {a, b, c} puts c at index 1. A
        // caller removing several by index should go from the highest down.
        items_.erase(items_.begin() + index);
        return TARV_S_OK;
    }

    Elements& Items() { return items_; }

protected:
    // Protected, so outside code can neither delete the object directly nor place it on the stack;
    // its life ends through Release.
    ~CSimpleSerializableList() = default;

private:
    Elements items_;
};

template <class T>
TarvResult CSimpleSerializableList<T>::Serialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    const uint32_t count = static_cast<uint32_t>(items_.size());
    if constexpr (kTarvIsText<T>) {
        a->WriteCount(count);
        for (const T& item : items_) {
            if constexpr (std::is_same_v<T, std::u16string>) {
                a->WriteWString(item);
            } else {
                a->WriteString(item);
            }
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        // std::vector<bool> has no data() to write as a block, so each element goes out as one
        // byte: {true, false} becomes the count 2, then 1 and 0.
        a->WriteCount(count);
        for (bool item : items_) {
            const uint8_t byte = item ? 1 : 0;
            a->BeginFrame();
            if (a->WriteValue(byte) == 1) {
                a->EndFrame();
            }
        }
    } else {
        // Neither write is framed: the status keeps what it had.
        a->WriteValue(count);
        if (count != 0) {
            a->Write(items_.data(), sizeof(T), count);
        }
    }
    return static_cast<TarvResult>(a->GetStatus());
}

template <class T>
TarvResult CSimpleSerializableList<T>::Deserialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    try {
        if constexpr (std::is_same_v<T, std::u16string>) {
            a->ReadWStringVector(items_);
        } else if constexpr (std::is_same_v<T, std::string>) {
            a->ReadStringVector(items_);
        } else {
            uint32_t count = a->ReadCount();
            if constexpr (std::is_same_v<T, bool>) {
                // Old elements are dropped first, so the list is replaced, not extended. The count
                // comes from the archive, hence the reservation passes through ReservableCount and
                // the loop stops once the archive has failed. A count of 5 with bytes for only two
                // elements leaves three, the last one false.
                items_.clear();
                items_.reserve(a->ReservableCount<bool>(count, 1));
                for (uint32_t i = 0; i < count && !a->Failed(); ++i) {
                    uint8_t byte = 0;
                    a->BeginFrame();
                    if (a->ReadValue(byte) == 1) {
                        a->EndFrame();
                    }
                    // A failed byte is appended as false and ends the loop.
                    items_.push_back(byte != 0);
                }
            } else {
                a->ReadElements(items_, count);
            }
        }
    } catch (...) {
        // The exception becomes a failed status instead of leaving the method. Elements read
        // before it may still be in the list, so callers must judge by the status and not by the
        // count.
        TarvNoteAllocationFailure();
        a->SetStatus(kArchiveStatusFail);
    }
    return static_cast<TarvResult>(a->GetStatus());
}
