#include <tarv/framework/collections.h>

#include <algorithm>

ITarvSerializable* TarvCloneThroughFactory(ITarvSerializable* item) {
    if (item == nullptr) {
        return nullptr;
    }
    ITarvSerializable* copy = nullptr;
    try {
        copy = CTarvFactory::GetInstance()->Create(item->GetTypeName());
    } catch (...) {
        return nullptr;
    }
    if (copy != nullptr && !TarvCopyThroughArchive(copy, item)) {
        // A copy that came out short is not kept.
        copy->Release();
        copy = nullptr;
    }
    return copy;
}

// ---- list -----------------------------------------------------------------

TarvResult CTarvSerializableList::QueryInterface(TarvIid iid, void** out) {
    const bool known = iid == ITarvSerializable::kIid || iid == ITarvSerializableList::kIid;
    return TarvQueryAnswer(this, known, static_cast<ITarvSerializableList*>(this), out, this);
}

void CTarvSerializableList::Add(ITarvSerializable* item) {
    ITarvSerializable* copy = TarvCloneThroughFactory(item);
    if (copy == nullptr) {
        return;
    }
    try {
        items_.push_back(copy);
    } catch (...) {
        copy->Release();
    }
}

TarvResult CTarvSerializableList::GetAt(uint32_t index, ITarvSerializable** out) {
    if (out == nullptr || index >= items_.size()) {
        return TARV_E_INVALIDARG;
    }
    ITarvSerializable* item = items_[index];
    if (item != nullptr) {
        item->AddRef();
    }
    *out = item;
    return TARV_S_OK;
}

TarvResult CTarvSerializableList::RemoveAt(uint32_t index) {
    if (index >= items_.size()) {
        return TARV_E_INVALIDARG;
    }
    ITarvSerializable* item = items_[index];
    items_.erase(items_.begin() + index);
    if (item != nullptr) {
        item->Release();
    }
    return TARV_S_OK;
}

void CTarvSerializableList::ClearAll() {
    std::vector<ITarvSerializable*> items;
    items.swap(items_);
    for (ITarvSerializable* item : items) {
        if (item != nullptr) {
            item->Release();
        }
    }
}

TarvResult CTarvSerializableList::Serialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    // A null element (left by a failed read) is not written at all, and not
    // counted, so that a reader finds one object per counted element.
    const uint32_t count = static_cast<uint32_t>(
        std::count_if(items_.begin(), items_.end(), [](ITarvSerializable* p) { return p != nullptr; }));
    a->WriteCount(count);
    for (ITarvSerializable* item : items_) {
        if (item != nullptr) {
            a->WriteObject(item);
        }
    }
    return static_cast<TarvResult>(a->GetStatus());
}

TarvResult CTarvSerializableList::Deserialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    uint32_t count = a->ReadCount();
    ClearAll();
    try {
        // No room is made for the claim: lists nest, and every level would
        // reserve against the same bytes. The elements grow it as they come.
        for (uint32_t i = 0; i < count && !a->Failed(); ++i) {
            ITarvSerializable* item = a->ReadObject();
            try {
                items_.push_back(item);
            } catch (...) {
                if (item != nullptr) {
                    item->Release();
                }
                throw;
            }
        }
    } catch (...) {
        TarvNoteAllocationFailure();
        a->SetStatus(kArchiveStatusFail);
    }
    return static_cast<TarvResult>(a->GetStatus());
}

void* CTarvSerializableList::DeletingDestructor(uint32_t flags) {
    TARV_DELETE_THIS(CTarvSerializableList, flags);
}

// ---- map ------------------------------------------------------------------

namespace {

enum class KeyUse { Set, Get, Remove };

// Key text of a key object; 0, or the failure code for the operation.
TarvResult KeyTextOf(ITarvSerializable* key, KeyUse use, std::u16string& text) {
    if (key == nullptr) {
        return use == KeyUse::Remove ? TARV_E_FAIL : TARV_E_NOINTERFACE;
    }
    TarvPtr<IBasicTarvSerializable> basic = TarvQuery<IBasicTarvSerializable>(key);
    if (basic) {
        return TarvBasicKeyText(basic.Get(), text) ? TARV_S_OK : TARV_E_FAIL;
    }
    if (use == KeyUse::Remove) {
        return TARV_E_FAIL;
    }
    if (use == KeyUse::Set) {
        if (!TarvSameTypeName(key->GetTypeName(), TarvTypeName::kWString)) {
            return TARV_E_NOINTERFACE;
        }
        TarvLocalValue<std::u16string> value;
        const TarvResult copied = TarvCopyChecked(&value, key);
        if (copied < 0) {
            return copied;
        }
        text = value.Value();
        return TARV_S_OK;
    }
    void* view = nullptr;
    if (key->QueryInterface(ISimpleSerializable::kIid, &view) < 0 || view == nullptr) {
        return TARV_E_NOINTERFACE;
    }
    auto* simple = static_cast<ISimpleSerializable*>(view);
    const auto* data = static_cast<const char16_t*>(simple->GetData());
    const uint32_t units = simple->GetSize() / 2;
    // The size counts the terminating NUL.
    text.assign(data, units > 0 ? units - 1 : 0);
    return TARV_S_OK;
}

}  // namespace

TarvResult CTarvSerializableMap::QueryInterface(TarvIid iid, void** out) {
    const bool known = iid == ITarvSerializable::kIid || iid == ITarvSerializableMap::kIid;
    return TarvQueryAnswer(this, known, static_cast<ITarvSerializableMap*>(this), out, this);
}

TarvResult CTarvSerializableMap::GetKeyAt(uint32_t index, ITarvSerializable** out) {
    if (out == nullptr || index >= entries_.size()) {
        return TARV_E_INVALIDARG;
    }
    auto it = entries_.begin();
    std::advance(it, index);
    CBasicSerializable* key = TarvNew<CBasicSerializable>(it->first.c_str());
    if (key == nullptr || key->GetType() != kBasicTypeText) {
        if (key != nullptr) {
            key->Release();
        }
        return TARV_E_OUTOFMEMORY;
    }
    *out = key;
    return TARV_S_OK;
}

TarvResult CTarvSerializableMap::Set(ITarvSerializable* key, ITarvSerializable* value) {
    try {
        ITarvSerializable* made =
            value != nullptr ? CTarvFactory::GetInstance()->Create(value->GetTypeName()) : nullptr;
        if (made == nullptr) {
            // A value this module cannot make (unregistered, or no memory for
            // the object) still takes the key's old entry away, as Set always has.
            Remove(key);
            return TARV_E_FAIL;
        }
        // Every other failure leaves what is stored as it was: the copy and the
        // key text are had before the entry is touched, and the old value is
        // released only when the new one takes its place.
        TarvPtr<ITarvSerializable> copy(made);
        TarvResult r = TarvCopyChecked(copy.Get(), value);
        if (r < 0) {
            return r;
        }
        std::u16string text;
        r = KeyTextOf(key, KeyUse::Set, text);
        if (r < 0) {
            return r;
        }
        TarvPtr<ITarvSerializable>& slot = entries_[std::move(text)];
        slot = copy.Detach();
        return TARV_S_OK;
    } catch (...) {
        return TARV_E_OUTOFMEMORY;
    }
}

TarvResult CTarvSerializableMap::Get(ITarvSerializable* key, ITarvSerializable** out) {
    try {
        std::u16string text;
        const TarvResult r = KeyTextOf(key, KeyUse::Get, text);
        if (r < 0) {
            return r;
        }
        auto it = entries_.find(text);
        if (it == entries_.end()) {
            return TARV_E_FAIL;
        }
        if (out == nullptr) {
            return TARV_E_INVALIDARG;
        }
        ITarvSerializable* v = it->second.Get();
        if (v != nullptr) {
            v->AddRef();
        }
        *out = v;
        return TARV_S_OK;
    } catch (...) {
        return TARV_E_OUTOFMEMORY;
    }
}

TarvResult CTarvSerializableMap::Remove(ITarvSerializable* key) {
    try {
        std::u16string text;
        if (KeyTextOf(key, KeyUse::Remove, text) < 0) {
            return TARV_E_FAIL;
        }
        auto it = entries_.find(text);
        if (it == entries_.end()) {
            return TARV_E_FAIL;
        }
        entries_.erase(it);
        return TARV_S_OK;
    } catch (...) {
        return TARV_E_OUTOFMEMORY;
    }
}

TarvResult CTarvSerializableMap::Serialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    // An entry without a value (left by a failed read) is not written at all,
    // so that a reader finds an object after every key.
    uint32_t count = 0;
    for (const auto& [key, value] : entries_) {
        count += value ? 1 : 0;
    }
    a->WriteCount(count);
    for (const auto& [key, value] : entries_) {
        if (value) {
            a->WriteWString(key);
            a->WriteObject(value.Get());
        }
    }
    return static_cast<TarvResult>(a->GetStatus());
}

TarvResult CTarvSerializableMap::Deserialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    a->ReadObjectMap(entries_);
    return static_cast<TarvResult>(a->GetStatus());
}

void* CTarvSerializableMap::DeletingDestructor(uint32_t flags) {
    TARV_DELETE_THIS(CTarvSerializableMap, flags);
}

TarvResult ITarvSerializableMap::SetUInt32(ITarvSerializableMap* map, const char16_t* name,
                                           const uint32_t* value) {
    if (map == nullptr || value == nullptr) {
        return TARV_E_INVALIDARG;
    }
    TarvSerializableInPlace<CBasicSerializable> key(name);
    TarvSerializableInPlace<CBasicSerializable> item(static_cast<int32_t>(*value));
    if (key.GetType() != kBasicTypeText) {
        return TARV_E_OUTOFMEMORY;
    }
    return map->Set(&key, &item);
}
