#include "components.h"

#include <algorithm>
#include <new>

namespace ctrlcfg {

// ---- interface settings ---------------------------------------------------------

CXAVOModCtrlCfgInterface* CXAVOModCtrlCfgInterface::Create(IConfigStore* store) {
    CXAVOModCtrlCfgInterface* self = new (std::nothrow) CXAVOModCtrlCfgInterface(store);
    if (self == nullptr || store == nullptr) {
        return self;
    }
    try {
        const uint32_t n = store->GetItemCount(0);
        if (n != 0) {
            std::vector<uint32_t> buffer(n);
            uint32_t got = n;
            if (store->GetItemIds(0, buffer.data(), &got) >= 0) {
                buffer.resize(std::min(got, n));
                self->storeIds_ = std::move(buffer);
            }
        }
        self->storeIds_.push_back(item::kInterfaceMemoryFlag);
    } catch (...) {
        self->storeIds_.clear();
    }
    return self;
}

CXAVOModCtrlCfgInterface::CXAVOModCtrlCfgInterface(IConfigStore* store) : store_(store) {
    if (store_ != nullptr) {
        store_->AddRef();
    }
}

CXAVOModCtrlCfgInterface::~CXAVOModCtrlCfgInterface() {
    if (store_ != nullptr) {
        store_->Release();
    }
}

std::vector<uint32_t> CXAVOModCtrlCfgInterface::IdSet() const {
    std::vector<uint32_t> ids;
    for (uint32_t id : storeIds_) {
        if (id != item::kCheckInterfacePassword && id != item::kInterfacePasswordIsSet) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<uint32_t> CXAVOModCtrlCfgInterface::RepublishedIds() const {
    std::vector<uint32_t> ids = IdSet();
    ids.erase(std::remove(ids.begin(), ids.end(), item::kInterfacePassword), ids.end());
    return ids;
}

TarvResult CXAVOModCtrlCfgInterface::EnumerateIds(IList<uint32_t>* sink) {
    if (sink == nullptr) {
        return TARV_E_INVALIDARG;
    }
    try {
        std::vector<uint32_t> ids = IdSet();
        ids.push_back(item::kCheckInterfacePassword);
        ids.push_back(item::kInterfacePasswordIsSet);
        for (uint32_t id : ids) {
            sink->PushBack(&id);
        }
        return 0;
    } catch (...) {
        return TARV_E_OUTOFMEMORY;
    }
}

// ---- system constants -------------------------------------------------------------

CXAVOModCtrlConsts* CXAVOModCtrlConsts::Create(ITarvHost*) {
    return new (std::nothrow) CXAVOModCtrlConsts();
}

// ---- data-file updater ---------------------------------------------------------------

CCfgFile* CCfgFile::Create(CXAVOModCtrlCfgGlobal* global, IConfigStore* store) {
    return new (std::nothrow) CCfgFile(global, store);
}

CCfgFile::CCfgFile(CXAVOModCtrlCfgGlobal* global, IConfigStore* store)
    : global_(global), store_(store) {
    if (global_ != nullptr) {
        global_->AddRef();
    }
    if (store_ != nullptr) {
        store_->AddRef();
    }
}

CCfgFile::~CCfgFile() {
    if (store_ != nullptr) {
        store_->Release();
    }
    if (global_ != nullptr) {
        global_->Release();
    }
}

int32_t CCfgFile::Release() {
    const int32_t left = refs_.Decrement();
    if (left == 0) {
        delete this;
    }
    return left;
}

TarvResult CCfgFile::QueryInterface(TarvIid iid, void** out) {
    if (out == nullptr) {
        return TARV_E_INVALIDARG;
    }
    if (!(iid == IUpdateable::kIid)) {
        return TARV_E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<IUpdateable*>(this);
    return 0;
}

}  // namespace ctrlcfg
