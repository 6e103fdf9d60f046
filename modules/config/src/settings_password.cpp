#include "settings_password.h"

#include <algorithm>
#include <cstring>

#include <tarv/platform/clock.h>

namespace ctrlcfg {

bool ConstantTimeEqual(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength) {
    const size_t n = std::max(aLength, bLength);
    uint32_t diff = aLength != bLength ? 1u : 0u;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t ua = i < aLength ? a[i] : 0u;
        const uint32_t ub = i < bLength ? b[i] : 0u;
        diff |= ua ^ ub;
    }
    return diff == 0;
}

TarvResult ReadStoredText(IConfigStore* store, int32_t profile, uint32_t itemId, SecretText& out) {
    const TarvResult r = store->GetValue(profile, itemId, out.Object());
    if (r < 0) {
        return IsValueAbsent(r) ? 0 : r;
    }
    return out.Copied() ? r : TARV_E_WRONGTYPE;
}

SettingsPassword::Kind SettingsPassword::Read(IConfigStore* store, int32_t profile, SecretText& text,
                                              Outcome* outcome) const {
    const TarvResult r = ReadStoredText(store, profile, passwordId_, text);
    if (r < 0) {
        outcome->unreadable = r;
        return Kind::kUnreadable;
    }
    return text.Text().empty() ? Kind::kNone : Kind::kText;
}

SettingsPassword::Outcome SettingsPassword::Check(IConfigStore* store, int32_t profile,
                                                  ITarvSerializable* candidate) {
    Outcome outcome;
    if (!throttle_.Begin(plat::GetTickCount())) {
        outcome.result = TARV_E_REJECTED;
        outcome.locked = true;
        outcome.failures = throttle_.Failures();
        return outcome;
    }
    outcome.result = TARV_E_REJECTED;
    if (candidate != nullptr && TarvSameTypeName(candidate->GetTypeName(), TarvTypeName::kWString)) {
        SecretText given;
        given.CopyFrom(candidate);
        SecretText stored;
        // A candidate that could not be read never passes.
        if (given.Copied() && Read(store, profile, stored, &outcome) != Kind::kUnreadable) {
            const std::u16string& a = given.Text();
            const std::u16string& b = stored.Text();
            if (ConstantTimeEqual(a.data(), a.size(), b.data(), b.size())) {
                outcome.result = 0;
            }
        }
    }
    if (outcome.result == 0) {
        throttle_.Succeeded();
    }
    outcome.failures = throttle_.Failures();
    return outcome;
}

bool SettingsPassword::IsSet(IConfigStore* store, int32_t profile, Outcome* outcome) {
    SecretText stored;
    return Read(store, profile, stored, outcome) != Kind::kNone;
}

}  // namespace ctrlcfg
