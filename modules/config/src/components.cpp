#include "components.h"

#include <algorithm>
#include <new>

namespace ctrlcfg {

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
