#include "global_settings.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <tarv/framework/collections.h>
#include <tarv/framework/values.h>
#include <tarv/platform/clock.h>
#include <tarv/platform/time.h>

#include <tarv/modules/trace.h>

#include "config_query.h"
#include "one_time_codes.h"
#include "serializable_list_int.h"
#include "system_constants.h"

namespace ctrlcfg {

namespace {
using namespace tarv_module;  // Trace, its levels and the forms of numbers

// Messages of this file: 1, 2, 16 creation; 3-5, 13 the password checks;
// 6-12, 15 the one-time-code check; 14 a call that raised. No text,
// candidate, secret or code is ever traced.
constexpr plat::Guid kTraceFile{
    0xB89FA545, 0x2CE1, 0x4798, {0xA4, 0x35, 0xBD, 0x8F, 0xF1, 0x6A, 0xBD, 0x7F}};
}  // namespace

// ---- helpers -----------------------------------------------------------------

template <class C>
int32_t DecimalToInt32(const C* text, size_t length) {
    size_t i = 0;
    auto space = [](C c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < length && space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate up to just past the int32 range, then stop growing.
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), limit);
    }
    if (negative) {
        value = -value;
    }
    value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(value);
}
template int32_t DecimalToInt32<char>(const char*, size_t);
template int32_t DecimalToInt32<char16_t>(const char16_t*, size_t);

namespace {

bool IsOwnId(uint32_t id) { return id >= item::kFirstOwn && id <= item::kLastOwn; }
bool IsPassword(uint32_t id) { return id == item::kPassword1 || id == item::kPassword2; }

bool HasType(ITarvSerializable* value, const char16_t* typeName) {
    return value != nullptr && TarvSameTypeName(value->GetTypeName(), typeName);
}

int64_t UtcNow() {
    plat::FileTime ft;
    plat::GetSystemTimeAsFileTime(&ft);
    return plat::UnixSecondsFromFileTime(ft);
}

// A field of a range map, read as a uint32.
bool ReadRangeField(ITarvSerializableMap* map, const char16_t* name, uint32_t* out) {
    TarvSerializableInPlace<CBasicSerializable> key{name};
    TarvPtr<ITarvSerializable> value;
    if (map->Get(&key, value.Out()) < 0 || !value) {
        return false;
    }
    if (HasType(value.Get(), TarvTypeName::kBasic)) {
        TarvPtr<IBasicTarvSerializable> basic = TarvQuery<IBasicTarvSerializable>(value.Get());
        if (basic && basic->GetType() == kBasicTypeInt32 && basic->GetSize() >= 4 &&
            basic->GetData() != nullptr) {
            std::memcpy(out, basic->GetData(), 4);
            return true;
        }
        return false;
    }
    if (HasType(value.Get(), TarvTypeName::kUInt32)) {
        GetSerializableValue(value.Get(), *out);
        return true;
    }
    return false;
}

}  // namespace

// ---- life ---------------------------------------------------------------------

CXAVOModCtrlCfgGlobal* CXAVOModCtrlCfgGlobal::Create(IConfigStore* store,
                                                     IConfigTransport* transport) {
    CXAVOModCtrlCfgGlobal* self = nullptr;
    try {
        self = new CXAVOModCtrlCfgGlobal(store, transport);
    } catch (...) {
        return nullptr;
    }
    try {
        self->LoadStoreIds();
    } catch (...) {
        // No room for the ids: the configurable goes on without them.
        self->storeIds_.clear();
    }
    try {
        self->LoadRanges();
    } catch (...) {
        self->ranges_.clear();
    }
    Trace(kTraceFile, kDetail, 1, u"global settings: ", Dec{int64_t(self->storeIds_.size())},
          u" store ids, ", Dec{int64_t(self->ranges_.size())}, u" id ranges");
    return self;
}

CXAVOModCtrlCfgGlobal::CXAVOModCtrlCfgGlobal(IConfigStore* store, IConfigTransport* transport)
    : CStoreConfigurable(store, kTraceFile, 14), transport_(transport) {
    if (transport_ != nullptr) {
        transport_->AddRef();
    }
}

CXAVOModCtrlCfgGlobal::~CXAVOModCtrlCfgGlobal() {
    if (transport_ != nullptr) {
        transport_->Release();
    }
}

void CXAVOModCtrlCfgGlobal::LoadStoreIds() {
    if (store_ == nullptr) {
        return;
    }
    const uint32_t n = store_->GetItemCount(0);
    if (n == 0) {
        return;
    }
    std::vector<uint32_t> buffer(n);
    uint32_t got = n;
    if (store_->GetItemIds(0, buffer.data(), &got) < 0) {
        return;  // a failed listing gives no ids
    }
    buffer.resize(std::min(got, n));  // never more than the buffer held
    storeIds_ = std::move(buffer);
}

void CXAVOModCtrlCfgGlobal::LoadRanges() {
    if (store_ == nullptr) {
        return;
    }
    TarvPtr<ITarvSerializable> value;
    if (store_->ReadValue(0, item::kIdRanges, value.Out()) < 0 || !value) {
        return;
    }
    TarvPtr<ITarvSerializableList> list = TarvQuery<ITarvSerializableList>(value.Get());
    if (!list) {
        return;
    }
    uint64_t taken = 0;  // ids of the ranges taken so far
    for (uint32_t i = list->GetCount(); i-- > 0;) {
        TarvPtr<ITarvSerializable> element;
        if (list->GetAt(i, element.Out()) < 0 || !element) {
            continue;
        }
        TarvPtr<ITarvSerializableMap> map = TarvQuery<ITarvSerializableMap>(element.Get());
        if (!map) {
            continue;
        }
        uint32_t start = 0;
        uint32_t end = 0;
        if (!ReadRangeField(map.Get(), u"Start", &start)) {
            start = 0;
        }
        if (!ReadRangeField(map.Get(), u"End", &end) || end == 0 ||
            static_cast<uint32_t>(end - start) >= 0xFFFFu) {
            Trace(kTraceFile, kDetail, 2, u"id range ", Dec{i}, u" refused: ", Hex{start}, u"-",
                  Hex{end});
            continue;
        }
        // Every id is enumerated and republished at each service start: the
        // ranges together stay within a bound, and those past it are left.
        if (taken + (end - start) > kMostRangeIds) {
            Trace(kTraceFile, kError, 16, u"id ranges past ", Dec{int64_t(kMostRangeIds)}, u" ids: ", Dec{i + 1},
                  u" more left out");
            break;
        }
        taken += end - start;
        ranges_.push_back({start, end});
    }
}

std::vector<uint32_t> CXAVOModCtrlCfgGlobal::IdSet() const {
    size_t total = storeIds_.size();
    for (const Range& r : ranges_) {
        total += r.end - r.start;
    }
    std::vector<uint32_t> ids;
    ids.reserve(total);
    for (uint32_t id : storeIds_) {
        if (!IsOwnId(id)) {
            ids.push_back(id);
        }
    }
    for (const Range& r : ranges_) {
        for (uint32_t id = r.start; id != r.end; ++id) {
            if (!IsOwnId(id)) {
                ids.push_back(id);
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<uint32_t> CXAVOModCtrlCfgGlobal::RepublishedIds() const {
    std::vector<uint32_t> ids = IdSet();
    ids.erase(std::remove_if(ids.begin(), ids.end(), IsPassword), ids.end());
    return ids;
}

// ---- IConfigurable ------------------------------------------------------------

TarvResult CXAVOModCtrlCfgGlobal::EnumerateIds(IList<uint32_t>* sink) {
    if (sink == nullptr) {
        return TARV_E_INVALIDARG;
    }
    return GuardedItemCall(kTraceFile, 14, COMPONENT_CONFIG_GLOBAL, [&]() -> TarvResult {
        std::vector<uint32_t> ids = IdSet();
        for (uint32_t id = item::kFirstOwn; id <= item::kLastOwn; ++id) {
            ids.push_back(id);
        }
        std::inplace_merge(ids.begin(), ids.end() - (item::kLastOwn - item::kFirstOwn + 1),
                           ids.end());
        for (uint32_t id : ids) {
            sink->PushBack(&id);
        }
        return 0;
    });
}

TarvResult CXAVOModCtrlCfgGlobal::CopyProfile(int32_t profile, int32_t source) {
    return store_ != nullptr ? store_->CopyProfile(profile, source) : TARV_E_FAIL;
}

TarvResult CXAVOModCtrlCfgGlobal::RemoveProfile(int32_t profile) {
    return store_ != nullptr ? store_->RemoveProfile(profile) : TARV_E_FAIL;
}

TarvResult CXAVOModCtrlCfgGlobal::DoSetValue(int32_t batch, int32_t profile, uint32_t itemId,
                                             ITarvSerializable* value) {
    switch (itemId) {
        case item::kCheckPassword1:
            return CheckPassword(profile, password1_, value);
        case item::kCheckPassword2:
            return CheckPassword(profile, password2_, value);
        case item::kCheckCode:
            return CheckCode(profile, value);
        default:
            break;
    }
    return StoreSetValue(batch, profile, itemId, value);
}

TarvResult CXAVOModCtrlCfgGlobal::DoGetValue(int32_t profile, uint32_t itemId,
                                             ITarvSerializable* out) {
    switch (itemId) {
        case item::kCheckPassword1:
        case item::kCheckPassword2:
        case item::kCodeSecret:
        case item::kCheckCode:
        // The passwords only ever answer through their checks and flags.
        case item::kPassword1:
        case item::kPassword2:
            return TARV_E_WRITEONLY;
        case item::kPassword1IsSet:
        case item::kPassword2IsSet: {
            bool isSet = PasswordIsSet(profile, itemId == item::kPassword1IsSet ? password1_ : password2_);
            SetSerializableValue(out, &isSet);
            return 0;
        }
        case item::kCodeSecretIsSet: {
            // A secret the store cannot answer for counts as set, and so does
            // one the code check cannot read (a value that is no wide text):
            // the flag reads false only where there is an empty secret.
            SecretText stored;
            const TarvResult r = store_->GetValue(profile, item::kCodeSecret, stored.Object());
            bool isSet = r < 0 || !stored.Copied() || !stored.Text().empty();
            SetSerializableValue(out, &isSet);
            return 0;
        }
        case kCfgProductVersion:
            if (HasType(out, TarvTypeName::kString)) {
                TarvLocalValue<std::u16string> wide;
                const TarvResult r = store_->GetValue(profile, itemId, &wide);
                if (r < 0) {
                    return r;
                }
                std::string narrow;
                narrow.reserve(wide.Value().size());
                for (char16_t u : wide.Value()) {
                    narrow.push_back(static_cast<char>(u & 0xFF));
                }
                SetSerializableValue(out, narrow.c_str());
                return r;
            }
            break;
        default:
            break;
    }
    return store_->GetValue(profile, itemId, out);
}

TarvResult CXAVOModCtrlCfgGlobal::CheckPassword(int32_t profile, SettingsPassword& password,
                                                ITarvSerializable* candidate) {
    const uint32_t passwordId = password.Id();
    const SettingsPassword::Outcome outcome = password.Check(store_, profile, candidate);
    if (outcome.locked) {
        Trace(kTraceFile, kInformation, 3, u"password ", Hex{passwordId}, u" check locked after ",
              Dec{outcome.failures}, u" failures");
        return outcome.result;
    }
    if (outcome.unreadable < 0) {
        Trace(kTraceFile, kError, 5, u"password ", Hex{passwordId}, u" at profile ", Dec{profile},
              u" unreadable: ", Result(outcome.unreadable));
    }
    if (outcome.result == 0) {
        Trace(kTraceFile, kDetail, 13, u"password ", Hex{passwordId}, u" check passed");
    } else {
        Trace(kTraceFile, kInformation, 4, u"password ", Hex{passwordId},
              u" check refused at profile ", Dec{profile});
    }
    return outcome.result;
}

bool CXAVOModCtrlCfgGlobal::PasswordIsSet(int32_t profile, SettingsPassword& password) {
    SettingsPassword::Outcome outcome;
    const bool isSet = password.IsSet(store_, profile, &outcome);
    if (outcome.unreadable < 0) {
        Trace(kTraceFile, kError, 5, u"password ", Hex{password.Id()}, u" at profile ", Dec{profile},
              u" unreadable: ", Result(outcome.unreadable));
    }
    return isSet;
}

bool CXAVOModCtrlCfgGlobal::ReferenceClock(int64_t* out) {
    return QueryFirstValue(transport_, 0, item::kReferenceByWallClock,
                           &CSimpleSerializable<int64_t>::CreateInstance,
                           [&](ITarvSerializable* value) {
                               if (HasType(value, TarvTypeName::kInt64)) {
                                   GetSerializableValue(value, *out);
                               } else {
                                   *out = 0;
                               }
                           }) &&
           *out != 0;
}

TarvResult CXAVOModCtrlCfgGlobal::CheckCode(int32_t profile, ITarvSerializable* value) {
    if (!codeThrottle_.Begin(plat::GetTickCount())) {
        Trace(kTraceFile, kInformation, 6, u"code check locked after ",
              Dec{codeThrottle_.Failures()}, u" failures");
        return TARV_E_REJECTED;
    }
    const TarvResult r = VerifyCode(profile, value);
    if (r == 0) {
        codeThrottle_.Succeeded();
    }
    return r;
}

TarvResult CXAVOModCtrlCfgGlobal::VerifyCode(int32_t profile, ITarvSerializable* value) {
    int32_t code = 0;
    if (HasType(value, TarvTypeName::kString)) {
        std::string text;
        GetSerializableValue(value, text);
        code = DecimalToInt32(text.data(), text.size());
    } else if (HasType(value, TarvTypeName::kWString)) {
        std::u16string text;
        GetSerializableValue(value, text);
        code = DecimalToInt32(text.data(), text.size());
    } else if (HasType(value, TarvTypeName::kUInt32)) {
        uint32_t number = 0;
        GetSerializableValue(value, number);
        code = static_cast<int32_t>(number);
    }
    if (code == 0) {
        Trace(kTraceFile, kInformation, 15, u"code refused: no number");
        return TARV_E_REJECTED;
    }

    SecretText secret;
    const TarvResult read = ReadStoredText(store_, profile, item::kCodeSecret, secret);
    if (read < 0) {
        Trace(kTraceFile, kError, 9, u"code refused: the secret at profile ", Dec{profile},
              u" is unreadable: ", Result(read));
        return TARV_E_REJECTED;
    }
    if (secret.Text().empty()) {
        Trace(kTraceFile, kInformation, 11, u"code refused: no secret at profile ", Dec{profile});
        return TARV_E_REJECTED;
    }
    std::vector<char, SecureAllocator<char>> keyText(secret.Text().size());
    for (size_t i = 0; i < keyText.size(); ++i) {
        keyText[i] = static_cast<char>(secret.Text()[i] & 0xFF);
    }
    ByteString key;
    try {
        key = Base32Decode(std::string_view(keyText.data(), keyText.size()));
    } catch (const std::invalid_argument&) {
        // Not the decoder's text: it may quote a character of the secret.
        Trace(kTraceFile, kError, 10, u"code refused: the secret at profile ", Dec{profile},
              u" is not base32");
        return TARV_E_REJECTED;
    }

    const HmacSha1Key mac(key);
    uint64_t step = 0;
    const char16_t* clock = u"local";
    bool matched = FindTotpStep(mac, code, UtcNow(), &step);
    if (!matched && transport_ != nullptr) {
        const int64_t t2 = UtcNow();
        int64_t tr = 0;
        if (!ReferenceClock(&tr)) {
            tr = t2;
        }
        clock = u"reference";
        matched = FindTotpStep(mac, code, tr, &step);
    }
    if (!matched) {
        Trace(kTraceFile, kInformation, 7, u"code refused: no match on either clock");
        return TARV_E_REJECTED;
    }
    // A code is good once: presented again within its window it is refused.
    if (!usedCodes_.Claim(step, static_cast<uint32_t>(code))) {
        Trace(kTraceFile, kInformation, 8, u"code refused: accepted before, on the ", clock,
              u" clock");
        return TARV_E_REJECTED;
    }
    Trace(kTraceFile, kInformation, 12, u"code accepted on the ", clock, u" clock");
    return 0;
}

}  // namespace ctrlcfg
