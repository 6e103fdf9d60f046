#include "gather.h"

#include <cstring>

#include <tarv/agent/config_items.h>
#include <tarv/agent/ofprobe.h>
#include <tarv/agent/qormuid.h>
#include <tarv/platform/codepage.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/module.h>
#include <tarv/platform/oleconv.h>
#include <tarv/platform/shlwapi.h>
#include <tarv/platform/sysinfo.h>

#include "comm.h"
#include "data_objects.h"
#include "install.h"
#include "plugin.h"
#include "text.h"

namespace zelk {

using namespace NSZelkUtil;
namespace {

const plat::Guid kFile{0x1B7D2C01, 0x4A6E, 0x4F11, {0x8C, 0x21, 0x5D, 0x0E, 0x61, 0x93, 0xA4, 0x04}};

// --- the entries ------------------------------------------------------------

// Started and Activated of one mapping: 0, 1, or one of these.
constexpr int8_t kC = -1;  // the configured value
constexpr int8_t kM = -2;  // the configured value while the marker file exists, else 0

struct Mapping {
    uint32_t status;
    int8_t started;
    int8_t activated;
};

enum class When : uint8_t { Always, NotGavs, Gavs, Agent, NotOldWorkstation };

// One entry of the list as far as its table row is regular; rows with
// rules of their own have a hook.
struct Row {
    int32_t id;
    int32_t unit;
    When when;
    uint32_t item;
    uint32_t configured;  // 0: none
    bool item12First;
    Mapping map[3];       // status 0 ends the list; other codes: (0, 0)
};

// Values of the entry being probed.
struct Probe {
    DataObjectSet& set;
    ProtectionEntry& entry;
    ProtectionExtra& extra;
    const Row& row;
    bool cRead = false;
    bool c = false;

    bool C() {
        if (!cRead) {
            c = row.configured != 0 && set.ConfigBool(row.configured);
            cRead = true;
        }
        return c;
    }
    uint8_t Flag(int8_t f) {
        if (f == kC) return C();
        if (f == kM) return MarkerFilePresent() ? C() : 0;
        return uint8_t(f);
    }
    void Map(uint32_t status) {
        for (const Mapping& m : row.map) {
            if (m.status == 0) break;
            if (m.status == status) {
                entry.Started = Flag(m.started);
                entry.Activated = Flag(m.activated);
                return;
            }
        }
        entry.Started = 0;
        entry.Activated = 0;
    }
    // The item-12 step: false when the entry is done.
    bool Item12(IVMRRVTItemList* list = nullptr) {
        uint32_t status12 = 0;
        if (!set.Item12Status(&status12, list)) return false;
        entry.Started = status12 == kStatusOk;
        if (status12 == kStatusOk) return true;
        entry.Activated = C();
        return false;
    }
    // The row's own item: its status, mapped. False when not read.
    bool OwnItem(IVMRRVTItemList* list = nullptr) {
        Ref<IVMRRVTPropertySource> item = set.Item(row.item, list);
        uint32_t status = 0;
        if (!item || !DataObjectSet::ItemValue(item.get(), u"Status", &status)) return false;
        Map(status);
        return true;
    }
    void Regular() {
        if (row.item12First && !Item12()) return;
        OwnItem();
    }
    static bool MarkerFilePresent();
};

bool Probe::MarkerFilePresent() {
    char16_t path[262 + 16];
    uint32_t n = plat::GetWindowsDirectoryW(path, 262);
    if (n == 0 || n > 261) return false;
    if (path[n - 1] != u'\\') path[n++] = u'\\';
    const char16_t name[] = u"rKMQD.tmp";
    for (size_t i = 0; i < sizeof name / sizeof name[0]; ++i) path[n + i] = name[i];
    return plat::GetFileAttributesW(path) != plat::kInvalidFileAttributes;
}

// The 16-byte value block of an extra, zeroed: its unused bytes carry no
// meaning and no leftover heap either. Null when no memory.
void* ValueBlock(ProtectionExtra& extra) {
    void* block = Qmalloc(16, 0);
    if (block == nullptr || !Ptr32<void>::fits(block)) {
        Free(block);
        Trace(kFile, 1, u"no memory for a value block", extra.ProtectionID);
        return nullptr;
    }
    std::memset(block, 0, 16);
    extra.Value.set(block);
    return block;
}
void IntBlock(ProtectionExtra& extra, int32_t value) {
    if (void* block = ValueBlock(extra)) std::memcpy(block, &value, sizeof value);
}

// Requirements of the Office add-ins: 0 when the probe answers 2, else 100.
int32_t AddInRequirements() {
    char16_t path[260];
    if (!InstallFolder(path, 260) || !plat::PathAppendW(path, u"Ofprobe.dll")) return 100;
    plat::ScopedModule probe(plat::LoadLibraryExW(path, plat::kLoadWithAlteredSearchPath));
    if (!probe) {
        Trace(kFile, 2, u"LoadLibraryExW Ofprobe.dll", plat::GetLastError());
        return 100;
    }
    auto check = reinterpret_cast<OfprobeCheckFn>(plat::GetProcAddress(probe.get(), OfprobeCheckName));
    if (check == nullptr) {
        Trace(kFile, 3, u"Ofprobe.dll without its check", plat::GetLastError());
        return 100;
    }
    return check() == kOfprobeRequirementsMet ? 0 : 100;
}

constexpr Row kRows[] = {
    {2, 1, When::Always, 5, 0, false, {{1, 1, 1}, {10, 0, 1}, {0, 0, 0}}},
    {4, 1, When::NotGavs, 14, kCfgMailEnabled, true, {{1, 1, 1}, {28, 0, 1}, {0, 0, 0}}},
    {8192, 1, When::Always, 20, kCfgWebProtectionEnabled, true, {{1, 1, 1}, {40, 0, kC}, {41, 1, 0}}},
    {0x4000, 64, When::Always, 21, kCfgAdvancedProtectionEnabled, false, {{1, 1, 1}, {44, 0, kC}, {0, 0, 0}}},
    {64, 2, When::Always, 11, kCfgFirewallEnabled, true, {{1, 1, 1}, {22, 0, 1}, {0, 0, 0}}},
    {256, 8, When::Always, 13, kCfgDeviceControlEnabled, false, {{1, 1, 1}, {25, 0, 0}, {26, kM, kC}}},
    {512, 16, When::Gavs, 17, 0, false, {{1, 1, 1}, {32, 0, 1}, {0, 0, 0}}},
    {1024, 16, When::Gavs, 16, 0, false, {{1, 1, 1}, {30, 0, 1}, {0, 0, 0}}},
    {2048, 16, When::Gavs, 18, 0, false, {{1, 1, 1}, {34, 0, 1}, {0, 0, 0}}},
    {0x8000, 16, When::Gavs, 22, 0, false, {{1, 1, 1}, {46, 0, kC}, {47, 1, 0}}},
    {4096, 32, When::Always, 19, kCfgWebMonitorEnabled, true, {{1, 1, 1}, {37, 0, kC}, {38, 1, 0}}},
    {0x20000, 512, When::Always, 23, 0, false, {{1, 1, 1}, {50, 0, kC}, {0, 0, 0}}},
    {0x100000, 512, When::Agent, 24, 0, false, {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}},
    {0x80000, 1024, When::Always, 12, 0, false, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {0x200000, 2048, When::Always, 25, 0, false, {{1, 1, 1}, {53, 0, kC}, {0, 0, 0}}},
    {0x400000, 4096, When::Always, 26, kCfgDataEncryptionEnabled, false, {{1, 1, 1}, {55, 0, kC}, {0, 0, 0}}},
    {0x800000, 1, When::NotOldWorkstation, 27, kCfgShadowCopiesEnabled, false, {{1, 1, 1}, {57, 0, kC}, {0, 0, 0}}},
};

// --- the rows with rules of their own -----------------------------------

void RowFreshList(Probe& p) {  // 4: item 14 and the item-12 step in a fresh list
    Ref<IVMRRVTItemList> list = p.set.FreshItemList();
    if (!list) return;
    if (!p.Item12(list.get())) return;
    p.OwnItem(list.get());
}

void RowTelsing(Probe& p) {  // 0x4000
    const bool c = p.C();
    bool step12 = false;
    if (c) {
        plat::ScopedVariant v;
        // "is 1": a true boolean or the number 1; unreadable counts too.
        step12 = !p.set.ConfigRead(0x4026002, v) || (v.type() == plat::kVtBool && v.get().boolVal != 0) ||
                 (v.type() == plat::kVtUi4 && v.get().ulVal == 1);
    }
    int32_t mode = 0;
    bool done = false;
    if (step12) {
        uint32_t status12 = 0;
        if (!p.set.Item12Status(&status12)) {
            p.entry.Started = p.entry.Activated = c;
            done = true;
        } else if (status12 != kStatusOk) {
            p.entry.Started = 0;
            p.entry.Activated = c;
            done = true;
        } else {
            p.entry.Started = 1;
        }
    }
    if (!done) {
        Ref<IVMRRVTPropertySource> item = p.set.Item(p.row.item);
        uint32_t status = 0, extended = 0;
        if (item && DataObjectSet::ItemValue(item.get(), u"Status", &status)) p.Map(status);
        else p.entry.Started = p.entry.Activated = c;
        if (item && DataObjectSet::ItemValue(item.get(), u"ExtendedData", &extended))
            mode = extended > 2 ? 2 : static_cast<int32_t>(extended);
    }
    IntBlock(p.extra, mode);
}

void RowRemoteDesktop(Probe& p) {  // 64
    p.Regular();
    IntBlock(p.extra, p.set.ConfigBool(0x101204F) ? 1 : 0);
}

void RowGavsIndex(Probe& p) {  // 0x8000: c from three values of profile 16
    Ref<IVMRRVTPropertySource> item = p.set.Item(p.row.item);
    uint32_t status = 0;
    if (!item || !DataObjectSet::ItemValue(item.get(), u"Status", &status)) return;
    if (status == 46) {
        const bool a = p.set.ConfigBool(0x3083001, 16);
        const bool b = p.set.ConfigBool(0x3083004, 16);
        const bool d = p.set.ConfigBool(0x3083002, 16);
        p.c = a && (b || d);
        p.cRead = true;
    }
    p.Map(status);
}

void RowOutlook(Probe& p) {  // 0x20000: c read only at status 50; unreadable counts as 1
    Ref<IVMRRVTPropertySource> item = p.set.Item(p.row.item);
    uint32_t status = 0;
    if (item && DataObjectSet::ItemValue(item.get(), u"Status", &status)) {
        if (status == 50) {
            plat::ScopedVariant v;
            if (!p.set.ConfigRead(0x1012023, v)) p.c = true;
            else p.c = v.type() == plat::kVtBool && v.get().boolVal != 0;
            p.cRead = true;
        }
        p.Map(status);
    }
    p.entry.Requirements = AddInRequirements();
}

void RowIndex(Probe& p) {  // 0x100000
    Ref<IVMRRVTPropertySource> item = p.set.Item(p.row.item);
    uint32_t status = 0, extended = 0;
    const bool haveStatus = item && DataObjectSet::ItemValue(item.get(), u"Status", &status);
    const bool haveExtended = item && DataObjectSet::ItemValue(item.get(), u"ExtendedData", &extended);
    if (haveStatus && haveExtended) {
        p.Map(status);
        if ((extended & 0x10) != 0 && p.entry.Started && p.entry.Activated) p.extra.Error = 10;
    }
    p.entry.Requirements = AddInRequirements();
    IntBlock(p.extra, haveExtended ? static_cast<int32_t>(extended & 0xF) : 0);
}

void RowSecurityLevel(Probe& p) {  // 0x80000: the entry's own item is 12
    plat::ScopedVariant v;
    const bool c = p.set.Config(0x2025009, plat::kVtUi4, v) && v.get().ulVal == 1;
    uint32_t status12 = 0;
    p.entry.Activated = c;
    p.entry.Started = c && p.set.Item12Status(&status12) && status12 == kStatusOk;
}

void RowPrinting(Probe& p) {  // 0x200000: c read only at status 53
    Ref<IVMRRVTPropertySource> item = p.set.Item(p.row.item);
    uint32_t status = 0;
    if (item && DataObjectSet::ItemValue(item.get(), u"Status", &status)) {
        if (status == 53) {
            p.c = p.set.ConfigBool(0x401F017);
            p.cRead = true;
        }
        p.Map(status);
    }
    p.entry.Requirements = AddInRequirements();
}

void RowBitLocker(Probe& p) {  // 0x400000: c first; unreadable: the item is not looked up
    plat::ScopedVariant v;
    if (p.set.ConfigRead(p.row.configured, v)) {
        p.c = v.type() == plat::kVtBool && v.get().boolVal != 0;
        p.cRead = true;
        p.OwnItem();
    }
    p.entry.Requirements = p.set.BitLockerOn() ? 0 : 100;
}

void RowShadowCopy(Probe& p) {  // 0x800000
    plat::ScopedVariant enabled;
    if (!p.set.ConfigRead(p.row.configured, enabled)) return;  // nothing else is read
    p.c = enabled.type() == plat::kVtBool && enabled.get().boolVal != 0;
    p.cRead = true;
    plat::ScopedVariant copies;
    if (!p.set.ConfigRead(0x4017014, copies)) return;  // item 27 is not looked up
    {
        Ref<IVMRRVTKeyedCollection> list = ObjectOf<IVMRRVTKeyedCollection>(copies.get());
        uint32_t count = 0;
        plat::ScopedVariant last, time;
        SystemTime st{};
        if (list && plat::Succeeded(list->ItemCount(&count)) && count > 0 &&
            plat::Succeeded(list->ItemAt(count - 1, last.receive()))) {
            Ref<IVMRRVTPropertySource> copy = ObjectOf<IVMRRVTPropertySource>(last.get());
            if (copy && Property(copy.get(), u"ShadowCopyTime", time) && time.type() == plat::kVtDate &&
                DateOf(time.get(), &st)) {
                if (void* block = ValueBlock(p.extra)) std::memcpy(block, &st, sizeof st);
            }
        }
    }
    Ref<IVMRRVTPropertySource> item = p.set.Item(p.row.item);
    uint32_t status = 0, extended = 0;
    const bool haveStatus = item && DataObjectSet::ItemValue(item.get(), u"Status", &status);
    const bool haveExtended = item && DataObjectSet::ItemValue(item.get(), u"ExtendedData", &extended);
    if (haveStatus && haveExtended) p.Map(status);
    if (haveExtended)
        p.extra.Error = extended == 1 ? 2010 : extended == 2 ? 2011 : static_cast<int32_t>(extended);
}

using Hook = void (*)(Probe&);
Hook HookOf(int32_t id) {
    switch (id) {
        case 4: return RowFreshList;
        case 0x4000: return RowTelsing;
        case 64: return RowRemoteDesktop;
        case 0x8000: return RowGavsIndex;
        case 0x20000: return RowOutlook;
        case 0x100000: return RowIndex;
        case 0x80000: return RowSecurityLevel;
        case 0x200000: return RowPrinting;
        case 0x400000: return RowBitLocker;
        case 0x800000: return RowShadowCopy;
    }
    return [](Probe& p) { p.Regular(); };
}

bool OldWorkstation() {
    plat::OsVersion v{};
    return plat::GetVersionExW(&v) && v.productType == plat::kVerNtWorkstation && v.majorVersion < 6;
}

bool Allocate(ProtectionStatus* record) {
    ProtectionEntry* entries = Calloc<ProtectionEntry>(kProtectionSlots);
    ProtectionExtra* extras = Calloc<ProtectionExtra>(kProtectionSlots);
    if (entries == nullptr || extras == nullptr) {
        Free(entries);
        Free(extras);
        record->ProtectionCount = 0;
        Trace(kFile, 4, u"no memory for the protection list", kProtectionSlots);
        return false;
    }
    record->Protections.set(entries);
    record->ProtectionExtras.set(extras);
    record->ProtectionCount = 0;
    return true;
}

Result MachineIdFrom(NSZelkUtil::CLibrary& library, ProtectionStatus* record) {
    auto init = reinterpret_cast<QorMuidInitLibraryFn>(plat::GetProcAddress(library.GetHandle(), "qorMuid_InitLibrary"));
    auto get = reinterpret_cast<QorMuidGetMuidFn>(plat::GetProcAddress(library.GetHandle(), "qorMuid_GetMuid"));
    auto release =
        reinterpret_cast<QorMuidReleaseLibraryFn>(plat::GetProcAddress(library.GetHandle(), "qorMuid_ReleaseLibrary"));
    if (init == nullptr || get == nullptr || release == nullptr) {
        Trace(kFile, 6, u"QORMuid.dll without its exports", plat::GetLastError());
        return kMachineIdLibrary;
    }
    if (init(1) == 0) {
        Trace(kFile, 7, u"qorMuid_InitLibrary", 0);
        return kMachineIdLibrary;
    }
    Result result = kOk;
    const char16_t* muid = get();
    char16_t* copy = nullptr;
    if (muid == nullptr || muid[0] == 0) {
        result = kNotAvailable;
    } else if ((copy = Qwcsdup(muid)) == nullptr) {
        result = kCopyFailed;
    } else if (Length(copy) + 1 > sizeof record->MUID) {
        result = kTooLong;
    } else {
        // The field's limit holds for the converted bytes: in a multi-byte
        // code page 39 characters may take more than 40 bytes.
        size_t bytes = 0;
        char* narrow = ToNarrow(copy, -1, plat::kCpAcp, &bytes);
        if (narrow == nullptr) {
            result = kCopyFailed;
        } else if (bytes + 1 > sizeof record->MUID) {
            result = kTooLong;
        } else {
            std::memcpy(record->MUID, narrow, bytes + 1);
        }
        Free(narrow);
    }
    Free(copy);
    if (result != kOk) Trace(kFile, 8, u"machine id", result);
    release();
    return result;
}

}  // namespace

Result WriteProductId(ProtectionStatus* record) {
    static constexpr char kProduct[] = "ZKC";
    static_assert(sizeof record->ProductID >= sizeof kProduct);
    std::memcpy(record->ProductID, kProduct, sizeof kProduct);
    return kOk;
}

Result ReadProductVersion(ProtectionStatus* record) {
    char version[sizeof record->ProductVersion];
    uint32_t type = 0;
    uint32_t size = sizeof version;
    const char* key = "SOFTWARE\\Vorna Software\\Setup";
    const uint32_t error = plat::SHGetValueA(plat::kHkeyLocalMachine, key, "Normal", &type, version, &size);
    // A text that fills the field without its terminator does not fit.
    if (error != 0 || type != plat::kRegSz || size == 0 || std::memchr(version, 0, size) == nullptr) {
        Trace(kFile, 9, u"product version", error != 0 ? int64_t(error) : int64_t(type));
        return kNotAvailable;
    }
    const char* text = version[0] == '0' ? version + 1 : version;
    std::memcpy(record->ProductVersion, text, std::strlen(text) + 1);
    return kOk;
}

Result ReadMachineId(ProtectionStatus* record) {
    NSZelkUtil::CLibrary library;
    const uint32_t error = library.Load(kQorMuidFileName, OwnModule());
    if (error != 0 || !library.IsOk()) {
        Trace(kFile, 5, u"QORMuid.dll", error);
        return kMachineIdLibrary;
    }
    return MachineIdFrom(library, record);
}

Result FillProtectionList(DataObjectSet& set, ProtectionStatus* record) {
    if (!Allocate(record)) return kOutOfMemory;
    const bool gavs = NSZelkUtil::GavsServer();
    const bool oldWorkstation = OldWorkstation();
    bool agentAsked = false, agent = false;
    uint32_t n = 0;
    for (const Row& row : kRows) {
        bool take = true;
        switch (row.when) {
            case When::Always: break;
            case When::NotGavs: take = !gavs; break;
            case When::Gavs: take = gavs; break;
            case When::Agent:
                if (!agentAsked) agent = NSZelkUtil::MyProcessIsQuirynAgent(), agentAsked = true;
                take = agent;
                break;
            case When::NotOldWorkstation: take = !oldWorkstation; break;
        }
        if (!take) continue;
        ProtectionEntry& entry = record->Protections[n];
        ProtectionExtra& extra = record->ProtectionExtras[n];
        entry.ProtectionID = row.id;
        entry.UnitID = row.unit;
        extra.ProtectionID = row.id;
        Probe probe{set, entry, extra, row};
        HookOf(row.id)(probe);
        entry.Installed = 1;
        entry.Coherence = entry.Started == entry.Activated ? 1 : 0;
        record->ProtectionCount = ++n;
    }
    return kOk;
}

Result Gather(ProtectionStatus* record, NSZelkUtil::IVMRRVTManager* manager) {
    DataObjectSet set;
    Result result = set.Open(manager);
    if (result == kOk) result = WriteProductId(record);
    if (result == kOk) result = ReadProductVersion(record);
    record->InstallPending = 0;
    if (result == kOk) result = FillProtectionList(set, record);
    if (result == kOk) result = ReadMachineId(record);
    if (result == kOk) {
        ReadSigFiles(set, record);
        ReadSigDate(set, record);
        ReadCommStats(set, record);
        ReadIndexSection(set, record);
        ReadCommStatus(set, record);
        ReadGlobalAudit(set, record);
    }
    return result;
}

Result BuildDefaultRecord(ProtectionStatus* record) {
    Result result = WriteProductId(record);
    if (result == kOk) result = ReadProductVersion(record);
    if (result == kOk) result = ReadMachineId(record);
    record->InstallPending = 0;
    record->LastSigDate = SystemTime{1990, 1, 1, 1, 0, 0, 0, 0};
    record->SigFileCount = 0;
    FreeSlot(record->SigFiles);
    record->ProtectionCount = 0;
    if (result != kOk) return result;
    if (!Allocate(record)) return kOutOfMemory;
    const bool gavs = NSZelkUtil::GavsServer();
    static constexpr struct {
        int32_t id, unit;
        When when;
    } kDefault[] = {
        {2, 1, When::Always},         {4, 1, When::NotGavs},        {8192, 1, When::Always},
        {0x4000, 64, When::Always},   {64, 2, When::Always},        {256, 8, When::Always},
        {1024, 16, When::Gavs},       {512, 16, When::Gavs},        {2048, 16, When::Gavs},
        {0x8000, 16, When::Gavs},     {4096, 32, When::Always},     {0x20000, 512, When::Always},
        {0x100000, 512, When::Always}, {0x80000, 1024, When::Always}, {0x200000, 2048, When::Always},
        {0x400000, 4096, When::Always},
    };
    uint32_t n = 0;
    for (const auto& d : kDefault) {
        if ((d.when == When::Gavs && !gavs) || (d.when == When::NotGavs && gavs)) continue;
        record->Protections[n].ProtectionID = d.id;
        record->Protections[n].UnitID = d.unit;
        record->ProtectionExtras[n].ProtectionID = d.id;
        ++n;
    }
    record->ProtectionCount = n;
    return kOk;
}

}  // namespace zelk
