#include "interface_settings.h"

#include <algorithm>
#include <new>

#include <tarv/modules/trace.h>

#include "serializable_list_int.h"

namespace ctrlcfg {

namespace {
using namespace tarv_module;

// Messages of this file: 1 creation; 2-5 the password check and flag; 6 a
// call that raised. Neither a candidate nor a password is ever traced.
constexpr plat::Guid kTraceFile{
    0x5E0C7A31, 0x9B24, 0x4F6D, {0x8E, 0x17, 0x2A, 0xC9, 0x40, 0x5B, 0xD3, 0x6E}};

bool IsOwnId(uint32_t id) {
    return id == kCfgCheckInterfacePassword || id == kCfgInterfacePasswordIsSet;
}

}  // namespace

// ---- life ---------------------------------------------------------------------

CXAVOModCtrlCfgInterface* CXAVOModCtrlCfgInterface::Create(IConfigStore* store) {
    CXAVOModCtrlCfgInterface* self = new (std::nothrow) CXAVOModCtrlCfgInterface(store);
    if (self == nullptr || store == nullptr) {
        return self;  // without a store there is no memory flag either
    }
    try {
        const uint32_t n = store->GetItemCount(0);
        if (n != 0) {
            std::vector<uint32_t> buffer(n);
            uint32_t got = n;
            if (store->GetItemIds(0, buffer.data(), &got) >= 0) {
                buffer.resize(std::min(got, n));  // never more than the buffer held
                for (uint32_t id : buffer) {
                    if (!IsOwnId(id)) {
                        self->ids_.push_back(id);
                    }
                }
            }
        }
    } catch (...) {
        // No room for the store's ids: the configurable goes on without them.
        self->ids_.clear();
        Trace(kTraceFile, kError, 1, u"interface settings: no memory for the store's ids");
    }
    try {
        self->ids_.push_back(kCfgInterfaceMemoryFlag);
        std::sort(self->ids_.begin(), self->ids_.end());
        self->ids_.erase(std::unique(self->ids_.begin(), self->ids_.end()), self->ids_.end());
        self->hasMemoryFlag_ = true;
    } catch (...) {
        Trace(kTraceFile, kError, 1, u"interface settings: no memory for the id set");
    }
    Trace(kTraceFile, kDetail, 1, u"interface settings: ", Dec{int64_t(self->ids_.size())}, u" ids");
    return self;
}

CXAVOModCtrlCfgInterface::CXAVOModCtrlCfgInterface(IConfigStore* store)
    : CStoreConfigurable(store, kTraceFile, 6) {}

std::vector<uint32_t> CXAVOModCtrlCfgInterface::IdSet() const { return ids_; }

std::vector<uint32_t> CXAVOModCtrlCfgInterface::RepublishedIds() const {
    std::vector<uint32_t> ids = IdSet();
    ids.erase(std::remove(ids.begin(), ids.end(), kCfgInterfacePassword), ids.end());
    return ids;
}

// ---- IConfigurable ------------------------------------------------------------

TarvResult CXAVOModCtrlCfgInterface::EnumerateIds(IList<uint32_t>* sink) {
    if (sink == nullptr) {
        return TARV_E_INVALIDARG;
    }
    for (uint32_t id : ids_) {
        sink->PushBack(&id);
    }
    for (uint32_t id : {kCfgCheckInterfacePassword, kCfgInterfacePasswordIsSet}) {
        sink->PushBack(&id);
    }
    return 0;
}

TarvResult CXAVOModCtrlCfgInterface::CopyProfile(int32_t profile, int32_t source) {
    if (store_ == nullptr) {
        return TARV_E_FAIL;
    }
    return store_->ProfileExists(source) ? store_->CopyProfile(profile, source) : TARV_E_INVALIDARG;
}

TarvResult CXAVOModCtrlCfgInterface::RemoveProfile(int32_t profile) {
    if (store_ == nullptr) {
        return TARV_E_FAIL;
    }
    return store_->ProfileExists(profile) ? store_->RemoveProfile(profile) : TARV_E_INVALIDARG;
}

TarvResult CXAVOModCtrlCfgInterface::DoSetValue(int32_t batch, int32_t profile, uint32_t itemId,
                                                ITarvSerializable* value) {
    switch (itemId) {
        case kCfgInterfaceMemoryFlag: {
            // A value that is no bool leaves the flag as it was.
            CLockGuard guard(memoryLock_);
            if (hasMemoryFlag_) {
                memoryFlag_.CopyFrom(value);
            }
            return 0;
        }
        case kCfgCheckInterfacePassword:
            return CheckPassword(profile, value);
        default:
            break;
    }
    return StoreSetValue(batch, profile, itemId, value);
}

TarvResult CXAVOModCtrlCfgInterface::DoGetValue(int32_t profile, uint32_t itemId,
                                                ITarvSerializable* out) {
    switch (itemId) {
        case kCfgInterfaceMemoryFlag: {
            CLockGuard guard(memoryLock_);
            if (hasMemoryFlag_) {
                out->CopyFrom(&memoryFlag_);
            }
            return 0;
        }
        case kCfgCheckInterfacePassword:
        // The password only ever answers through its check and its flag.
        case kCfgInterfacePassword:
            return TARV_E_WRITEONLY;
        case kCfgInterfacePasswordIsSet: {
            SettingsPassword::Outcome outcome;
            bool isSet = password_.IsSet(store_, profile, &outcome);
            if (outcome.unreadable < 0) {
                Trace(kTraceFile, kError, 4, u"interface password at profile ", Dec{profile}, u" unreadable: ",
                      Result(outcome.unreadable));
            }
            SetSerializableValue(out, &isSet);
            return 0;
        }
        default:
            break;
    }
    return store_->GetValue(profile, itemId, out);
}

TarvResult CXAVOModCtrlCfgInterface::CheckPassword(int32_t profile, ITarvSerializable* candidate) {
    const SettingsPassword::Outcome outcome = password_.Check(store_, profile, candidate);
    if (outcome.locked) {
        Trace(kTraceFile, kInformation, 2, u"interface password check locked after ", Dec{outcome.failures},
              u" failures");
        return outcome.result;
    }
    if (outcome.unreadable < 0) {
        Trace(kTraceFile, kError, 4, u"interface password at profile ", Dec{profile}, u" unreadable: ",
              Result(outcome.unreadable));
    }
    if (outcome.result == 0) {
        Trace(kTraceFile, kDetail, 5, u"interface password check passed");
    } else {
        Trace(kTraceFile, kInformation, 3, u"interface password check refused at profile ", Dec{profile});
    }
    return outcome.result;
}

}  // namespace ctrlcfg
