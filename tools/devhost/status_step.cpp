// The development host's status step: loads the real ZelkDiag the way the
// agent's status host does (exports by name), reads the protection status
// and the connectivity from the stand-in data objects, prints the record,
// resets the statistics, and reads the status once more with the data
// objects gone, so the cached record is served.
#include <cstdio>
#include <cstring>
#include <string>

#include <tarv/agent/config_items.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/module.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sync.h>
#include <tarv/standins/engine_driver.h>
#include <tarv/standins/status_host.h>
#include <tarv/standins/zelkutil_control.h>
#include <tarv/standins/zutalloc_control.h>

#if !defined(_WIN32)
#include <tarv/sim/filesystem.h>
#include <tarv/sim/module.h>
#include <tarv/sim/thread.h>
#endif

namespace {

#if defined(_WIN32)
std::u16string FolderOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? u"." : path.substr(0, slash);
}
#endif

void SetSetup(const char16_t* name, const std::u16string& value) {
    plat::ScopedRegKey key;
    if (plat::RegCreateKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\Vorna Software\\Setup", 0, plat::kKeyWrite,
                              key.receive(), nullptr) != 0)
        return;
    plat::RegSetValueExW(key.get(), name, plat::kRegSz, value.c_str(),
                         static_cast<uint32_t>((value.size() + 1) * sizeof(char16_t)));
}

plat::Variant Value(uint16_t vt, uint32_t v) {
    plat::Variant x{};
    x.vt = vt;
    if (vt == plat::kVtBool) x.boolVal = v ? plat::kVariantTrue : plat::kVariantFalse;
    else x.ulVal = v;
    return x;
}

// An agent whose protections run, but its firewall, and whose
// communication modules answer nothing.
void ScriptAgent() {
    ZelkUtil_Test_Reset();
    for (uint32_t id : {5u, 12u, 13u, 14u, 19u, 20u, 21u, 23u, 25u, 26u, 27u}) {
        plat::Variant status = Value(plat::kVtUi4, 1), none = Value(plat::kVtUi4, 0);
        ZelkUtil_Test_SetItem(id, &status, &none);
    }
    plat::Variant firewallOff = Value(plat::kVtUi4, 22), none = Value(plat::kVtUi4, 0);
    ZelkUtil_Test_SetItem(11, &firewallOff, &none);
    for (uint32_t id : {kCfgMailEnabled, kCfgWebProtectionEnabled, kCfgAdvancedProtectionEnabled,
                        kCfgFirewallEnabled, kCfgDeviceControlEnabled, kCfgWebMonitorEnabled,
                        kCfgDataEncryptionEnabled, kCfgShadowCopiesEnabled, kCfgAntivirusDisabled}) {
        plat::Variant yes = Value(plat::kVtBool, 1);
        ZelkUtil_Test_SetConfig(0, id, &yes, 0);
    }
    // The last signature update: 2024-01-01 00:00 UTC as a FILETIME in two halves.
    plat::Variant high = Value(plat::kVtUi4, 0x01DA3C45u), low = Value(plat::kVtUi4, 0x7689C000u);
    ZelkUtil_Test_SetConfig(0, kCfgLastUpdateHigh, &high, 0);
    ZelkUtil_Test_SetConfig(0, kCfgLastUpdateLow, &low, 0);
    for (uint32_t id : {kCfgOfflineAll, kCfgOfflinePervin, kCfgOfflineXqn, kCfgOfflineVuze, kCfgOfflineType8,
                        kCfgOfflineUrlFilter, kCfgDataSearchInUse}) {
        plat::Variant no = Value(plat::kVtBool, 0);
        ZelkUtil_Test_SetConfig(0, id, &no, 0);
    }
}

void Print(const char* what, int32_t result, const zelk::ProtectionStatus* r) {
    std::printf("%s -> %d\n", what, result);
    if (r == nullptr) return;
    std::printf("  ProductID %s, ProductVersion %s, MUID %s, InstallPending %u, GlobalAudit %u\n", r->ProductID,
                r->ProductVersion, r->MUID, r->InstallPending, r->GlobalAudit);
    std::printf("  LastSigDate %04u-%02u-%02u, %u signature files, %u statistics, %u communication states\n",
                r->LastSigDate.wYear, r->LastSigDate.wMonth, r->LastSigDate.wDay, r->SigFileCount, r->CommStatsCount,
                r->CommStatusCount);
    for (uint32_t i = 0; r->Protections && i < r->ProtectionCount; ++i) {
        const zelk::ProtectionEntry& e = r->Protections[i];
        const zelk::ProtectionExtra& x = r->ProtectionExtras[i];
        std::printf("  protection 0x%06X unit %4d: installed %u started %u activated %u coherent %u requirements %3d"
                    " error %d%s\n",
                    e.ProtectionID, e.UnitID, e.Installed, e.Started, e.Activated, e.Coherence, e.Requirements,
                    x.Error, x.Value ? " (value)" : "");
    }
}

}  // namespace

int RunStatusStep(const char* dll) {
#if defined(_WIN32)
    // A bare name lies beside this program, as the status host's plug-ins do.
    std::u16string path = standin::Widen(dll);
    if (path.find_first_of(u"\\/") == std::u16string::npos) {
        char16_t self[1024];
        const uint32_t n = plat::GetModuleFileNameW(self, 1024);
        if (n > 0 && n < 1024) path = FolderOf(std::u16string(self, n)) + u"\\" + path;
    }
    const std::u16string folder = FolderOf(path);
#else
    // Natively the plug-in and the agent's libraries lie in a folder of the
    // simulated Windows, each backed by its shared object.
    const std::u16string folder = u"C:\\Program Files\\Vorna\\Agent";
    const std::u16string path = folder + u"\\ZelkDiag.dll";
    const std::string so = dll;
    const std::string dir = so.substr(0, so.find_last_of('/') + 1);
    sim::RegisterModuleFile(path, so);
    sim::RegisterModuleFile(folder + u"\\QORMuid.dll", dir + "QORMuid.so");
    sim::RegisterModuleFile(folder + u"\\Ofprobe.dll", dir + "Ofprobe.so");
    sim::AddDirectory(folder);
    sim::SetTick(10000000);  // up for a while
#endif
    SetSetup(u"Path", folder);
    SetSetup(u"Normal", u"08.0.22.25");
    const std::u16string works = folder + u"\\ZelkWorks";
    plat::CreateDirectoryW(works.c_str());
    const std::u16string cache = works + u"\\Diagnostic.ini";
    plat::DeleteFileW(cache.c_str());
    ScriptAgent();
    const int32_t blocksBefore = ZUTALLOC_Test_LiveBlocks();
    const int32_t objectsBefore = ZelkUtil_Test_LiveObjects();

    standin::StatusHost host;
    if (!host.Load(path)) {
        std::fprintf(stderr, "devhost: cannot load %s or bind its exports (error %u)\n", dll, plat::GetLastError());
        return 1;
    }
    std::printf("loaded %s: eight exports bound by name\n", dll);
    uint32_t low = 0, high = 0;
    const int32_t revisions = host.getPluginRevisions(&low, &high);
    std::printf("Zelk_GetPluginRevisions -> %d (%u..%u)\n", revisions, low, high);
    const int32_t initialised = host.initialize(high);
    std::printf("Zelk_Initialize(%u) -> %d\n", high, initialised);

    zelk::ProtectionStatus* record = nullptr;
    int32_t result = host.getProtectionStatus(&record);
    Print("ZELKDIAG_GetProtectionStatus", result, record);
    std::printf("ZELKDIAG_FreeProtectionStatus -> %d\n", host.freeProtectionStatus(record));
    std::printf("  cache %s\n", plat::GetFileAttributesW(cache.c_str()) != plat::kInvalidFileAttributes
                                    ? "written"
                                    : "not written");

    zelk::ConnectivityStatus* connectivity = nullptr;
    result = host.getConnectivity(&connectivity);
    std::printf("ZELKDIAG_GetCommModulesConnectivityStatus -> %d, %u entries\n", result,
                connectivity ? connectivity->Count : 0);
    std::printf("ZELKDIAG_FreeCommModulesConnectivityStatus -> %d\n", host.freeConnectivity(connectivity));
    std::printf("ZELKDIAG_ResetCommStats -> %d\n", host.resetCommStats());

    std::printf("-- the data objects gone\n");
    ZelkUtil_Test_SetObject(u"Rvt.Configuration", 1);
    result = host.getProtectionStatus(&record);
    Print("ZELKDIAG_GetProtectionStatus", result, record);
    std::printf("ZELKDIAG_FreeProtectionStatus -> %d\n", host.freeProtectionStatus(record));
    std::printf("Zelk_Finalize -> %d\n", host.finalize());
    host.Unload();

    const int32_t blocks = ZUTALLOC_Test_LiveBlocks() - blocksBefore;
    ZelkUtil_Test_Reset();
    const int32_t objects = ZelkUtil_Test_LiveObjects() - objectsBefore;
    std::printf("zutalloc: %u allocations, %d blocks left, %u faults; data objects left %d\n",
                ZUTALLOC_Test_Allocations(), blocks, ZUTALLOC_Test_Faults(), objects);
    const bool balanced = blocks == 0 && objects == 0 && ZUTALLOC_Test_Faults() == 0;
    std::printf("%s\n", balanced ? "balanced" : "NOT balanced");
    plat::DeleteFileW(cache.c_str());
    return balanced ? 0 : 1;
}
