// Security Center through WMI: the query that tells whether an entry exists
// (both roads), and on the WMI road the creation, update and deletion of the
// entries' instances in root\SecurityCenter.
#include <tarv/platform/registry.h>

#include "manager.h"
#include "trace.h"

namespace wsc {
namespace {

constexpr plat::Guid kFile{0x51D7A0E3, 0x94BC, 0x4F18, {0x8E, 0x26, 0x0A, 0x3F, 0xC7, 0x5B, 0x12, 0xD9}};
// The formatting bound of the query and its clause, terminator included.
constexpr size_t kQueryUnits = 1040;
constexpr plat::HResult kEOutOfMemory = static_cast<plat::HResult>(0x8007000Eu);

std::u16string Bounded(std::u16string text) {
    if (text.size() > kQueryUnits - 1) text.resize(kQueryUnits - 1);
    return text;
}

// Windows Vista without a service pack only: Security Center stops watching
// the product's own state.
void SetMonitoringDisabled(uint32_t type, int32_t value) {
    const char16_t* key = type == kWscAntiVirus
                              ? u"SOFTWARE\\Microsoft\\Security Center\\Monitoring\\VornaAntivirus"
                              : u"SOFTWARE\\Microsoft\\Security Center\\Monitoring\\VornaFirewall";
    plat::ScopedRegKey k;
    if (plat::RegOpenKeyExW(plat::kHkeyLocalMachine, key, 0, plat::kKeyWrite, k.receive()) != 0) return;
    const uint32_t data = static_cast<uint32_t>(value);
    plat::RegSetValueExW(k.get(), u"DisableMonitoring", plat::kRegDword, &data, sizeof data);
}

}  // namespace

const char16_t* ClassName(uint32_t type) {
    switch (type) {
        case kWscAntiVirus: return u"AntiVirusProduct";
        case kWscFirewall: return u"FirewallProduct";
        case kWscAntiSpyware: return u"AntiSpywareProduct";
        default: return nullptr;
    }
}

std::u16string GuidText(const plat::Guid& guid) {
    char16_t text[40] = {};
    const int32_t n = plat::StringFromGUID2(guid, text, 40);
    return n > 0 ? std::u16string(text, static_cast<size_t>(n - 1)) : std::u16string();
}

void CTarvWSCManager::ReleaseWmiObjects() {
    current_.reset();
    class_.reset();
}

std::u16string CTarvWSCManager::BuildQuery(const WscProductItem& item) const {
    std::u16string where;
    if (toolMode_) {
        const char16_t* pattern = win8OrLater_ ? u"%QORWSC.EXE%" : win7OrLater_ ? u"%DOQ3WSC.EXE%" : u"%DOQ2WSC.EXE%";
        where = Bounded(std::u16string(u"WHERE pathToSignedReportingExe LIKE '") + pattern + u"'");
    } else {
        where = Bounded(u"WHERE instanceGuid = '" + GuidText(*item.instanceGuid) + u"'");
    }
    return Bounded(std::u16string(u"SELECT * FROM ") + ClassName(item.type) + u" " + where);
}

// The instance found stays in the current object for the caller.
bool CTarvWSCManager::IsRegistered(const WscProductItem& item) {
    if (!services_) return false;
    plat::ScopedBstr language, query;
    if (!language.allocate(u"WQL") || !query.allocate(BuildQuery(item))) return false;
    plat::ComPtr<plat::WbemEnum> found;
    const plat::HResult hr = plat::WbemExecQuery(services_.get(), language.get(), query.get(),
                                                 plat::kWbemFlagForwardOnly | plat::kWbemFlagDirectRead,
                                                 found.receive());
    if (plat::Failed(hr)) {
        TraceError(kFile, 1, u"ExecQuery " + Hex(static_cast<uint32_t>(hr)));
        return false;
    }
    uint32_t returned = 0;
    return plat::WbemEnumNext(found.get(), plat::kWbemInfinite, 1, current_.receive(), &returned) ==
           plat::kWbemSNoError;
}

int32_t CTarvWSCManager::WriteInstance(const WscProductItem& item, bool update) {
    if (!services_) return kWscRejected;
    const bool registered = IsRegistered(item);
    if (update != registered) {
        ReleaseWmiObjects();
        return update ? kWscNotFound : kWscAlreadyExists;
    }
    const char16_t* cls = ClassName(item.type);
    if (cls == nullptr) {
        ReleaseWmiObjects();
        return kWscRejected;
    }
    // An update writes onto the stored instance: what it does not write
    // keeps its value, where a fresh instance would have it cleared.
    if (!update) {
        current_.reset();
        plat::ScopedBstr name;
        plat::HResult hr = name.allocate(cls) ? plat::WbemGetObject(services_.get(), name.get(), 0, class_.receive())
                                              : kEOutOfMemory;
        if (plat::Succeeded(hr)) hr = plat::WbemSpawnInstance(class_.get(), 0, current_.receive());
        if (plat::Failed(hr)) {
            TraceError(kFile, 2, std::u16string(u"no instance of ") + cls + u" " + Hex(static_cast<uint32_t>(hr)));
            ReleaseWmiObjects();
            return kWscRejected;
        }
    }
    PutInstanceProperties(item);
    const plat::HResult hr = plat::WbemPutInstance(services_.get(), current_.get(),
                                                   update ? plat::kWbemFlagUpdateOnly : plat::kWbemFlagCreateOnly);
    ReleaseWmiObjects();
    if (plat::Failed(hr)) {
        TraceError(kFile, 3, u"PutInstance " + Hex(static_cast<uint32_t>(hr)));
        return kWscRejected;
    }
    return kWscDone;
}

void CTarvWSCManager::PutText(const char16_t* name, const char16_t* text) {
    if (text == nullptr) return;
    plat::ScopedVariant value;
    if (!value.setText(text)) {
        plat::Variant null{};
        null.vt = plat::kVtNull;
        value.reset(null);
    }
    plat::WbemPut(current_.get(), name, 0, &value.get(), 0);
}

void CTarvWSCManager::PutBool(const char16_t* name, int32_t field) {
    plat::Variant v{};
    v.vt = plat::kVtBool;
    v.boolVal = field != 0 ? 1 : 0;  // a nonzero field is on, whatever its low half
    plat::ScopedVariant value;
    value.reset(v);
    plat::WbemPut(current_.get(), name, 0, &value.get(), 0);
}

void CTarvWSCManager::PutInstanceProperties(const WscProductItem& item) {
    PutText(u"instanceGuid", GuidText(*item.instanceGuid).c_str());
    PutText(u"companyName", item.companyName);
    PutText(u"versionNumber", item.version);
    PutText(u"displayName", item.displayName);
    // Vista here is Vista without a service pack, the one Vista on this road.
    const bool vista = vistaOrLater_;
    if (item.type == kWscFirewall) {
        PutBool(u"enabled", item.enabled);
        PutText(vista ? u"pathToEnableUI" : u"pathToSignedProductExe", item.path);
        if (vista) {
            PutText(u"enableUIParameters", item.uiParameters);
            SetMonitoringDisabled(item.type, item.wantsNotifications);
        } else {
            PutBool(u"productWantsWscNotifications", item.wantsNotifications);
        }
        return;
    }
    PutBool(u"productUptoDate", item.upToDate);
    PutBool(item.type == kWscAntiVirus ? u"onAccessScanningEnabled" : u"productEnabled", item.enabled);
    if (vista) {
        PutText(u"pathToUpdateUI", item.updateUiPath);
        PutText(u"updateUIParameters", item.updateUiParameters);
        PutText(u"pathToEnableOnAccessUI", item.path);
        PutText(u"enableOnAccessUIParameters", item.uiParameters);
        SetMonitoringDisabled(item.type, item.wantsNotifications);
    } else {
        PutText(u"pathToEnableOnAccessUI", item.path);
        PutText(u"pathToUpdateUI", item.updateUiPath);
        PutBool(u"productWantsWscNotifications", item.wantsNotifications);
    }
}

int32_t CTarvWSCManager::DeleteEntry(const WscProductItem& item) {
    if (!services_) return kWscRemovalFailed;
    const char16_t* cls = ClassName(item.type);
    plat::ScopedBstr path;
    if (cls == nullptr || !path.allocate(std::u16string(cls) + u".instanceGuid=\"" + GuidText(*item.instanceGuid) + u"\""))
        return kWscRemovalFailed;
    const plat::HResult hr = plat::WbemDeleteInstance(services_.get(), path.get(), 0);
    if (plat::Failed(hr)) {
        TraceError(kFile, 4, u"DeleteInstance " + Hex(static_cast<uint32_t>(hr)));
        return kWscRemovalFailed;
    }
    return kWscDone;
}

}  // namespace wsc
