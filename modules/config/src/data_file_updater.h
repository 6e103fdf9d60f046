// CCfgFile: the module's link to the host's update system for the
// configuration data file "04F09000.dat" (subscription 0x1000000f). A
// delivered file is either a signed executable, started once from a private
// copy, or a data file, which is put in the product's data folder and whose
// values are loaded, profile by profile, into the store of component
// 0x4009000 and published through the transport. The version and date of
// an applied file come from its name (items 0x4009002 and 0x4009001).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tarv/agent/birqdsex.h>
#include <tarv/agent/host.h>
#include <tarv/agent/update.h>
#include <tarv/framework/config.h>
#include <tarv/framework/lock.h>
#include <tarv/framework/values.h>

namespace ctrlcfg {

inline constexpr uint32_t SUBSCRIPTION_CONFIG_DATA_FILE = 0x1000000fu;
inline constexpr uint32_t COMPONENT_CONFIG_DATA_FILE = 0x4f09000u;
inline constexpr char16_t kDataFileName[] = u"04F09000.dat";
inline constexpr char16_t kSignedExecutableName[] = u"GlobalExe.exe";

namespace item {
inline constexpr uint32_t kDataFileDate = 0x4009001u;     // YYYYMMDDhhmmss, UTC
inline constexpr uint32_t kDataFileVersion = 0x4009002u;  // 10 digits: 2, 2, 2, 4
}  // namespace item

// The batch of the version and date writes.
inline constexpr int32_t kVersionBatch = -42;

// The descriptor of the private folder a signed executable is started from:
// only the system and administrators, nothing inherited from above.
inline constexpr char16_t kPrivateFolderSddl[] = u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The version text's four parts (units 0-1, 2-3, 4-5, 6-9): each parsed as
// the C library's _wtoi does while the text reaches its start; the first
// part that starts beyond the text and the ones after it keep their values.
void ParseVersionText(std::u16string_view text, uint32_t version[4]);
// The date text (units 0-3, 4-5, 6-7, 8-9, 10-11, 12-13) as UTC, with the
// C library's _mkgmtime64 rules (fields out of range carry into the next;
// -1 outside 1970-01-01 to 3000-12-31 23:59:59); false, and *time
// unchanged, when the text stops before the seconds' start.
bool ParseDateText(std::u16string_view text, int64_t* time);
// _mkgmtime64 of the calendar fields (month 1-12 before carrying).
int64_t UtcSecondsOf(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second);

// The version and date texts of a delivered file's name
// (04F09000_VVVVVVVVVV_YYYYMMDD_hhmmss.dat); false when the name (43 units)
// or its extension (4 with the dot) is too long.
bool TextsFromDeliveredName(std::u16string_view path, std::u16string* version, std::u16string* date);

class CCfgFile final : public IUpdateFileSubscription, public IUpdateMaster, public IUpdateable {
public:
    // Takes counted references on the configurable and the store, then opens
    // the host's configuration services and reads the version and date the
    // store holds. Null when no memory is left or either is missing.
    static CCfgFile* Create(ITarvHost* host, IConfigurable* configurable, IConfigStore* store);

    // ITarvInterface, for all three views.
    int32_t AddRef() override { return refs_.Increment(); }
    int32_t Release() override;
    TarvResult QueryInterface(TarvIid iid, void** out) override;

    // IUpdateFileSubscription
    uint32_t GetSubscriptionId() override { return SUBSCRIPTION_CONFIG_DATA_FILE; }
    const char16_t* GetFileName() override { return kDataFileName; }
    int64_t GetFileTime() override;
    void GetFileVersion(uint32_t version[4]) override;
    uint32_t QueryFlag7() override { return 1; }
    uint32_t QueryFlag8() override { return 1; }
    void* DeletingDestructor(uint32_t flags) override;

    // IUpdateMaster
    TarvResult ApplyUpdate(uint32_t subscriptionId, const char16_t* deliveredPath, uint32_t* out) override;
    TarvResult GetVersion(uint32_t subscriptionId, uint32_t version[4], int64_t* time) override;

    // IUpdateable
    uint32_t GetId() override;
    TarvResult GetSubscriptions(IList<ITarvInterface*>* list) override;
    TarvResult Reserved5(uint32_t) override { return TARV_E_FAIL; }
    TarvResult Accepts(uint32_t component, uint32_t kind) override;
    void Reserved7(uint32_t, uint32_t) override {}
    void Reserved8(uint32_t, uint32_t) override {}

private:
    CCfgFile(ITarvHost* host, IConfigurable* configurable, IConfigStore* store);
    ~CCfgFile();

    bool OpenServices();
    void ReadVersionAndDate() TARV_REQUIRES(lock_);
    TarvResult Apply(const char16_t* deliveredPath) TARV_REQUIRES(lock_);
    TarvResult ApplyDataFile(const char16_t* deliveredPath);
    // Whether deliveredPath is a signed executable; *started when its
    // checked private copy was started.
    bool RunIfSigned(const char16_t* deliveredPath, bool* started);
    bool RunSignedExecutable(IBirqSignExtractor* extractor, const char16_t* deliveredPath);
    // Load's answer; *applied false when it failed before any value was
    // taken (the delivered file then counts as refused).
    TarvResult Load(bool* applied);
    // One profile's values; *reached once its transaction was asked for.
    TarvResult LoadProfile(int32_t profile, bool* reached);
    // The version and date of the delivered name into the store and this
    // object; asks for no memory.
    void TakeVersionAndDate(TarvLocalValue<std::u16string>& version, TarvLocalValue<std::u16string>& date)
        TARV_REQUIRES(lock_);

    TarvRefCount refs_;
    ITarvHost* host_;  // no reference: the module's host
    IConfigTransport* transport_ = nullptr;
    IConfigRegistry* registry_ = nullptr;
    IConfigurable* configurable_;
    IConfigStore* store_;
    IConfigStore* dataStore_ = nullptr;
    TarvResult reloaded_ = TARV_E_FAIL;  // the data-file store's last Reload

    // One update at a time; the version and time are read under it too.
    CLock lock_;
    int64_t fileTime_ TARV_GUARDED_BY(lock_) = 0;
    uint32_t fileVersion_[4] TARV_GUARDED_BY(lock_) = {0, 0, 0, 0};
};

}  // namespace ctrlcfg
