// CXAVOModCtrlCfgGlobal: the configurable of component 0x4009000. It answers
// for the ids its host store holds and for the id ranges the store lists,
// checks the two settings passwords and one-time codes, and passes every
// other read and write through to the store.
#pragma once

#include <cstdint>
#include <vector>

#include <tarv/agent/components.h>
#include <tarv/agent/config_items.h>
#include <tarv/framework/config.h>

#include "check_guard.h"
#include "configurable_base.h"
#include "settings_password.h"

namespace ctrlcfg {

namespace item {
inline constexpr uint32_t kPassword1 = 0x4009052u;
inline constexpr uint32_t kIdRanges = 0x400905Cu;
inline constexpr uint32_t kPassword2 = 0x400906Au;
inline constexpr uint32_t kCheckPassword1 = 0x400907Au;
inline constexpr uint32_t kCheckPassword2 = 0x400907Bu;
inline constexpr uint32_t kPassword1IsSet = 0x400907Cu;
inline constexpr uint32_t kPassword2IsSet = 0x400907Du;
inline constexpr uint32_t kCodeSecret = 0x400907Eu;
inline constexpr uint32_t kCheckCode = 0x400907Fu;
inline constexpr uint32_t kCodeSecretIsSet = 0x4009080u;
inline constexpr uint32_t kFirstOwn = kCheckPassword1;
inline constexpr uint32_t kLastOwn = kCodeSecretIsSet;
}  // namespace item

// The C library's decimal conversion (white space, sign, digits up to the
// first other character, 0 without digits), clamped to the int32 range
// instead of overflowing.
template <class C>
int32_t DecimalToInt32(const C* text, size_t length);

class CXAVOModCtrlCfgGlobal final : public CStoreConfigurable {
public:
    // The id ranges taken together cover at most this many ids (four whole
    // ranges); the ranges that would go past it are left out.
    static constexpr uint32_t kMostRangeIds = 262144;

    // Takes counted references on the store and the transport (either may
    // be null). Null when no memory is left.
    static CXAVOModCtrlCfgGlobal* Create(IConfigStore* store, IConfigTransport* transport);

    uint32_t GetId() override { return COMPONENT_CONFIG_GLOBAL; }
    TarvResult EnumerateIds(IList<uint32_t>* sink) override;
    TarvResult CopyProfile(int32_t profile, int32_t source) override;
    TarvResult RemoveProfile(int32_t profile) override;
    CTRLCFG_DELETING_DESTRUCTOR(CXAVOModCtrlCfgGlobal)

    // Ascending, no duplicates: the store ids and range ids without the own
    // ids. Raises std::bad_alloc.
    std::vector<uint32_t> IdSet() const;
    // The id set without the items that are never read back (the passwords):
    // what the start-up republication publishes.
    std::vector<uint32_t> RepublishedIds() const;

    const std::vector<uint32_t>& StoreIds() const { return storeIds_; }
    struct Range {
        uint32_t start;
        uint32_t end;  // exclusive
    };
    const std::vector<Range>& Ranges() const { return ranges_; }

private:
    CXAVOModCtrlCfgGlobal(IConfigStore* store, IConfigTransport* transport);
    ~CXAVOModCtrlCfgGlobal();
    void LoadStoreIds();
    void LoadRanges();

    TarvResult CheckPassword(int32_t profile, SettingsPassword& password, ITarvSerializable* candidate);
    bool PasswordIsSet(int32_t profile, SettingsPassword& password);
    TarvResult CheckCode(int32_t profile, ITarvSerializable* value);
    TarvResult VerifyCode(int32_t profile, ITarvSerializable* value);
    bool ReferenceClock(int64_t* out);
    TarvResult DoSetValue(int32_t batch, int32_t profile, uint32_t itemId, ITarvSerializable* value) override;
    TarvResult DoGetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override;

    std::vector<uint32_t> storeIds_;
    std::vector<Range> ranges_;
    IConfigTransport* transport_;
    // One throttle per check: failures of one do not lock the others.
    SettingsPassword password1_{item::kPassword1};
    SettingsPassword password2_{item::kPassword2};
    CheckThrottle codeThrottle_;
    UsedCodes usedCodes_;
};

}  // namespace ctrlcfg
