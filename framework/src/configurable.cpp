#include <tarv/framework/configurable.h>

// ---- IConfigurableImpl -------------------------------------------------------

IConfigurableImpl::~IConfigurableImpl() {
    SetDelegate(nullptr);
    std::vector<Entry> entries;
    entries.swap(entries_);
    for (Entry& e : entries) {
        if (e.value != nullptr) {
            e.value->Release();
        }
    }
}

TarvResult IConfigurableImpl::AddEntry(uint32_t itemId, ITarvSerializable* value, bool writable) {
    try {
        entries_.push_back(Entry{itemId, value, writable});
        return TARV_S_OK;
    } catch (...) {
        if (value != nullptr) {
            value->Release();
        }
        return TARV_E_OUTOFMEMORY;
    }
}

void IConfigurableImpl::SetDelegate(IConfigurable* delegate) {
    if (delegate != nullptr) {
        delegate->AddRef();
    }
    IConfigurable* old = delegate_;
    delegate_ = delegate;
    if (old != nullptr) {
        old->Release();
    }
}

IConfigurableImpl::Entry* IConfigurableImpl::FindEntry(uint32_t itemId) {
    for (Entry& e : entries_) {
        if (e.itemId == itemId) {
            return &e;
        }
    }
    return nullptr;
}

TarvResult IConfigurableImpl::EnumerateIds(IList<uint32_t>* sink) {
    if (sink == nullptr) {
        return TARV_E_INVALIDARG;
    }
    for (const Entry& e : entries_) {
        const uint32_t id = e.itemId;
        sink->PushBack(&id);
    }
    return TARV_S_OK;
}

TarvResult IConfigurableImpl::BeginUpdate(int32_t batch) {
    return delegate_ != nullptr ? delegate_->BeginUpdate(batch) : TARV_S_OK;
}

TarvResult IConfigurableImpl::EndUpdate(int32_t batch) {
    return delegate_ != nullptr ? delegate_->EndUpdate(batch) : TARV_S_OK;
}

TarvResult IConfigurableImpl::SetValue(int32_t batch, int32_t profile, uint32_t itemId,
                                       ITarvSerializable* value) {
    Entry* e = FindEntry(itemId);
    if (e != nullptr && e->writable) {
        if (e->value != nullptr) {
            e->value->CopyFrom(value);
        }
        return TARV_E_NOTHANDLED;
    }
    if (delegate_ != nullptr) {
        return delegate_->SetValue(batch, profile, itemId, value);
    }
    return TARV_E_NOTHANDLED;
}

TarvResult IConfigurableImpl::GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) {
    const TarvResult r =
        delegate_ != nullptr ? delegate_->GetValue(profile, itemId, out) : TARV_E_NOTSET;
    if (r >= 0 || out == nullptr) {
        return r;
    }
    Entry* e = FindEntry(itemId);
    if (e == nullptr) {
        return r;
    }
    out->CopyFrom(e->value);
    return TARV_S_OK;
}

TarvResult IConfigurableImpl::ResetProfile(int32_t profile) {
    return delegate_ != nullptr ? delegate_->ResetProfile(profile) : TARV_S_OK;
}

TarvResult IConfigurableImpl::CopyProfile(int32_t profile, int32_t source) {
    return delegate_ != nullptr ? delegate_->CopyProfile(profile, source) : TARV_S_OK;
}

TarvResult IConfigurableImpl::RemoveProfile(int32_t profile) {
    return delegate_ != nullptr ? delegate_->RemoveProfile(profile) : TARV_S_OK;
}

TarvResult IConfigurableImpl::Reserved12(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                         uint32_t e) {
    return delegate_ != nullptr ? delegate_->Reserved12(a, b, c, d, e) : TARV_S_OK;
}

TarvResult IConfigurableImpl::Reserved13(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                         uint32_t e) {
    return delegate_ != nullptr ? delegate_->Reserved13(a, b, c, d, e) : TARV_E_NOTSET;
}

// ---- typed getters -----------------------------------------------------------

void TarvReleaseConfigResults(ConfigResultList& results) {
    while (results.GetCount() != 0) {
        IConfigResult** front = results.Front();
        IConfigResult* result = front != nullptr ? *front : nullptr;
        results.PopFront();
        if (result != nullptr) {
            result->Release();
        }
    }
}

namespace {

template <class T>
TarvResult ReadConfigValue(IConfigTransport* transport, int32_t profile, uint32_t itemId,
                           T* out) {
    if (transport == nullptr || out == nullptr) {
        return TARV_E_INVALIDARG;
    }
    Tarv::ListInPlace<IConfigResult*, 1> results;
    TarvResult r = transport->Query(profile, itemId, &CSimpleSerializable<T>::CreateInstance,
                                    &results);
    if (r < 0) {
        TarvReleaseConfigResults(results);
        return r;
    }
    ConfigResultList::IListIterator* it = results.Begin();
    if (it != nullptr) {
        if (!it->IsEnd() && *it->Get() != nullptr) {
            IConfigResult* first = *it->Get();
            r = first->status;
            if (r >= 0) {
                GetSerializableValue(first->value, *out);
            }
        }
        for (; !it->IsEnd(); it->Next()) {
            IConfigResult* result = *it->Get();
            *it->Get() = nullptr;
            if (result != nullptr) {
                result->Release();
            }
        }
        it->Release();
    } else {
        // No iterator could be had: the first result is still the answer.
        IConfigResult** front = results.Front();
        if (front != nullptr && *front != nullptr) {
            r = (*front)->status;
            if (r >= 0) {
                GetSerializableValue((*front)->value, *out);
            }
        }
    }
    TarvReleaseConfigResults(results);
    return r;
}

}  // namespace

TarvResult ReadConfigBool(IConfigTransport* transport, int32_t profile, uint32_t itemId,
                          bool* out) {
    return ReadConfigValue(transport, profile, itemId, out);
}

TarvResult ReadConfigUInt32(IConfigTransport* transport, int32_t profile, uint32_t itemId,
                            uint32_t* out) {
    return ReadConfigValue(transport, profile, itemId, out);
}

TarvResult ReadConfigUInt32(IConfigTransport* transport, uint32_t itemId, uint32_t* out) {
    return ReadConfigValue(transport, 0, itemId, out);
}

TarvResult ReadConfigString(IConfigTransport* transport, uint32_t itemId, std::u16string* out) {
    return ReadConfigValue(transport, 0, itemId, out);
}

// ---- CConfigSession --------------------------------------------------------------

CConfigSession::CConfigSession(ITarvInterface* host, uint32_t moduleId) {
    TarvPtr<IConfigService> service = TarvQuery<IConfigService>(host);
    if (!service) {
        return;
    }
    transport_ = service->GetTransport();
    auxiliary_ = service->GetAuxiliary();
    registry_ = service->GetRegistry();
    if (moduleId != 0) {
        ITarvFactory* factory = nullptr;
        try {
            factory = CTarvFactory::GetInstance();
        } catch (...) {
            factory = nullptr;
        }
        container_ = service->OpenContainer(moduleId, kContainerConfigurable, factory);
    }
}

bool CConfigSession::GetString(uint32_t itemId, std::u16string* out) {
    if (!transport_) {
        return false;
    }
    return ReadConfigString(transport_.Get(), itemId, out) >= 0;
}
