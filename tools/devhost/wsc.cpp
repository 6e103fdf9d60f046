// The security-center step: loads the real QORWSC by its full path the way
// the autodiagnostic module does, binds its three exports by name,
// initialises the manager, queries and registers the product's entries and
// prints every WscResult. Natively it runs over a simulated Windows 7 with
// Security Center and the product installed, and prints the tool's command
// lines the simulation recorded.
#include "wsc.h"

#include <cstdio>
#include <string>

#include <tarv/platform/module.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sync.h>
#include <tarv/securitycenter/wsc.h>
#include <tarv/standins/birqgp_control.h>
#ifndef _WIN32
#include <tarv/sim/process.h>
#include <tarv/sim/registry.h>
#include <tarv/sim/version.h>
#include <tarv/sim/wmi.h>
#endif

namespace {

// The path carries no WOW64 node of its own; SetInstallFolder selects the 32-bit view through its
// access flags.
const char16_t kSetupKey[] = u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";

// Decodes UTF-8 by hand, but only sequences of one or two bytes: C3 A9 becomes (3 << 6) | 0x29 =
// 0xE9. Each byte of a longer sequence turns into its own '?', so E2 82 AC gives three, and a path
// holding such a character no longer names the same file.
std::u16string Widen(const char* text) {
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80) {
            out.push_back(*p);
        } else if ((*p & 0xE0) == 0xC0 && p[1]) {
            // This step moves p onto the second byte, and the loop's ++p then passes it. Without
            // the p[1] test, a lead byte at the very end would carry p over the terminator and the
            // loop would read on past the string.
            const unsigned lead = *p++;
            out.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (*p & 0x3F)));
        } else {
            out.push_back(u'?');
        }
    }
    return out;
}
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The result code is the index, so the order of the names is fixed by the codes, and the bound 12
// must grow with the table. Other values, negative ones included, give "?".
const char* ResultName(int32_t r) {
    static const char* const names[] = {"done", "not applicable", "connection failed", "bad argument", "rejected",
                                        "already exists", "removal failed", "not found", "update failed",
                                        "mutex not obtained", "restore failed", "firewall not started"};
    return r >= 0 && r < 12 ? names[r] : "?";
}
void Print(const char* what, int32_t r) { std::printf("%s -> %d (%s)\n", what, r, ResultName(r)); }
// QueryRegistered answers the sum of the types found; above 7 it failed.
void PrintFound(int32_t sum) {
    // A value outside 0 to 7 is printed as a result code instead. Within the range each bit is
    // tested alone, so 5 prints anti-virus and anti-spyware.
    if (sum > kWscMostFound || sum < 0) return Print("QueryRegistered", sum);
    std::printf("QueryRegistered -> %d (found:%s%s%s%s)\n", sum, sum & 1 ? " anti-virus" : "", sum & 2 ? " firewall" : "",
                sum & 4 ? " anti-spyware" : "", sum ? "" : " none");
}

// The product's folder in the 32-bit view, where the library looks for its tool.
bool SetInstallFolder(const std::u16string& folder) {
    std::u16string value = folder;
    // The stored folder ends in exactly one added backslash if it had none; an empty folder stays
    // empty.
    if (!value.empty() && value.back() != u'\\') value.push_back(u'\\');
    plat::ScopedRegKey key;
    uint32_t disposition = 0;
    if (plat::RegCreateKeyExW(plat::kHkeyLocalMachine, kSetupKey, plat::kRegOptionNonVolatile,
                              plat::kKeyWrite | plat::kKeyWow64_32Key, key.receive(), &disposition) != 0)
        return false;
    // The registry wants the size in bytes with the terminating null: a folder of 5 characters is
    // stored as (5 + 1) * 2 = 12 bytes.
    return plat::RegSetValueExW(key.get(), u"Path", plat::kRegSz, value.c_str(),
                                static_cast<uint32_t>((value.size() + 1) * sizeof(char16_t))) == 0;
}

#ifndef _WIN32
// A Windows 7 SP1 workstation with Security Center's second namespace, where
// the tool's registration (" -av:a" and its kin) makes an entry that names
// the tool as its reporting program, as the real tool's does.
void SimulateWindows7() {
    sim::SetOsVersion(sim::OsVersion{});
    const std::u16string ns = u"root\\SecurityCenter2";
    sim::AddWmiNamespace(ns);
    for (const char16_t* cls : {u"AntiVirusProduct", u"FirewallProduct", u"AntiSpywareProduct"})
        sim::AddWmiClass(ns, cls, u"instanceGuid",
                         {{u"instanceGuid", 8}, {u"displayName", 8}, {u"pathToSignedReportingExe", 8}});
    // The handler runs on later launches, after this function has returned, so it holds its own
    // copy of ns.
    sim::OnLaunch([ns](const std::u16string& line) {
        const struct {
            const char16_t* sw;
            const char16_t* cls;
        } kinds[] = {{u" -av:a ", u"AntiVirusProduct"}, {u" -fw:a ", u"FirewallProduct"},
                     {u" -as:a ", u"AntiSpywareProduct"}};
        // The switch is matched with its surrounding spaces, and one line with several switches
        // adds an entry for each. The program path is the text between the opening quotes: in
        // "C:\T\x.exe" the closing quote is at 11, so 10 characters are taken from position 1.
        for (const auto& k : kinds)
            if (line.find(k.sw) != std::u16string::npos)
                sim::AddWmiInstance(ns, k.cls, {{u"instanceGuid", sim::WmiText(k.sw)},
                                                {u"pathToSignedReportingExe", sim::WmiText(line.substr(1, line.find(u'"', 1) - 1))}});
    });
}
#endif

// item ends up pointing at guid and name of the same Product, so a Product must stay where it is
// once those pointers are set.
struct Product {
    plat::Guid guid;
    std::u16string name;
    WscProductItem item;
};

}  // namespace

// argv[0] is the library file, not the program's name. Returns 2 for wrong arguments, 1 when setup
// fails or the block count is not balanced, and 0 otherwise; the WscResults are only printed and
// do not change it.
int RunWscStep(int argc, char** argv) {
    if (argc != 1 && !(argc == 3 && std::string(argv[1]) == "--install-folder")) {
        std::fprintf(stderr, "usage: devhost wsc <QORWSC file> [--install-folder <folder>]\n");
        return 2;
    }
    // On Windows this default is not written anywhere: without the option the registry keeps the
    // folder it already has.
    std::u16string folder = argc == 3 ? Widen(argv[2]) : u"C:\\Program Files\\Vorna\\Tarv\\";
#ifndef _WIN32
    SimulateWindows7();
    if (argc == 1) SetInstallFolder(folder);
#endif
    if (argc == 3 && !SetInstallFolder(folder)) {
        std::fprintf(stderr, "devhost: cannot write the install folder\n");
        return 1;
    }
    // Taken before the library loads, so blocks that were already live are not charged to it.
    const int32_t blocksBefore = BIRQGP_Test_LiveBlocks();
    plat::ScopedModule module(plat::LoadLibraryExW(Widen(argv[0]).c_str(), plat::kLoadWithAlteredSearchPath));
    if (!module) {
        std::fprintf(stderr, "devhost: cannot load %s (error %u)\n", argv[0], plat::GetLastError());
        return 1;
    }
    auto init = reinterpret_cast<QorwscInitLibraryFn>(plat::GetProcAddress(module.get(), "QORWSC_InitLibrary"));
    auto get = reinterpret_cast<QorwscGetWscManagerFn>(plat::GetProcAddress(module.get(), "QORWSC_GetWSCManager"));
    auto release = reinterpret_cast<QorwscReleaseLibraryFn>(plat::GetProcAddress(module.get(), "QORWSC_ReleaseLibrary"));
    if (!init || !get || !release) {
        std::fprintf(stderr, "devhost: %s lacks an export: no Security Center work\n", argv[0]);
        return 1;
    }
    std::printf("loaded %s: QORWSC_InitLibrary QORWSC_GetWSCManager QORWSC_ReleaseLibrary bound\n", argv[0]);
    std::printf("QORWSC_InitLibrary(1) -> %d\n", init(1));
    ITarvWSCManager* manager = get();
    std::printf("QORWSC_GetWSCManager -> %s\n", manager ? "a manager" : "null");
    // The library has been initialised by now, so it is released even though there is no manager
    // to use.
    if (manager == nullptr) {
        release();
        return 1;
    }

    Product products[] = {
        {{0x6E1C4A50, 0x1B2D, 0x4C3E, {0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA1}}, u"Tarv Antivirus", {}},
        {{0x6E1C4A50, 0x1B2D, 0x4C3E, {0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA2}}, u"Tarv Firewall", {}},
        {{0x6E1C4A50, 0x1B2D, 0x4C3E, {0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA4}}, u"Tarv Antispyware", {}},
    };
    WscProductItem* items[3];
    // Paired with products by index, so both lists must keep the same order.
    const uint32_t types[] = {kWscAntiVirus, kWscFirewall, kWscAntiSpyware};
    for (int i = 0; i < 3; ++i) {
        Product& p = products[i];
        p.item.type = types[i];
        p.item.instanceGuid = &p.guid;
        p.item.displayName = p.name.c_str();
        p.item.enabled = 1;
        p.item.upToDate = 1;
        items[i] = &p.item;
    }

    Print("Initialize", manager->Initialize());
    // Asked before and after registering, so the two lines show what RegisterProducts changed.
    PrintFound(manager->QueryRegistered(3, items));
    Print("RegisterProducts", manager->RegisterProducts(3, items));
    PrintFound(manager->QueryRegistered(3, items));
    // items[0] points at this same item, so UpdateProducts sees the change without the list being
    // rebuilt.
    products[0].item.upToDate = 0;
    Print("UpdateProducts", manager->UpdateProducts(3, items));
    // The manager comes from the library, so it is shut down before the library is released and
    // not used afterwards.
    manager->Uninitialize();
    std::printf("Uninitialize\n");
    std::printf("QORWSC_ReleaseLibrary -> %d\n", release());
#ifndef _WIN32
    for (const sim::LaunchRecord& r : sim::Launches())
        std::printf("  started: %s (exit %u)\n", Narrow(r.commandLine).c_str(), r.exitCode);
#else
    (void)Narrow;
#endif
    // Unloading comes before the count so that blocks freed during unload are not reported as
    // left. From here on the three bound functions and manager point into an unloaded module.
    module.reset();
    const int32_t blocks = BIRQGP_Test_LiveBlocks() - blocksBefore;
    std::printf("BIRQGP: %d blocks left, %u faults\n", blocks, BIRQGP_Test_Faults());
    // Blocks are compared with the earlier count, but faults are taken as a total, so one raised
    // before the load also spoils the balance.
    const bool balanced = blocks == 0 && BIRQGP_Test_Faults() == 0;
    std::printf("%s\n", balanced ? "balanced" : "NOT balanced");
    return balanced ? 0 : 1;
}
