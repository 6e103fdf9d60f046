// Shared fixture of the native tests: an empty simulated machine per test,
// the real QORWSC shared object loaded by its full path and its three
// exports bound by name, as the autodiagnostic module binds them; at the end
// every handle, key, COM object, string, variant and block is back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <tarv/platform/module.h>
#include <tarv/platform/mutex.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/services.h>
#include <tarv/platform/wmi.h>
#include <tarv/securitycenter/wsc.h>
#include <tarv/standins/utf.h>
#include <tarv/sim/calls.h>
#include <tarv/sim/com.h>
#include <tarv/sim/heap.h>
#include <tarv/sim/module.h>
#include <tarv/sim/mutex.h>
#include <tarv/sim/oleauto.h>
#include <tarv/sim/process.h>
#include <tarv/sim/registry.h>
#include <tarv/sim/services.h>
#include <tarv/sim/thread.h>
#include <tarv/sim/trace.h>
#include <tarv/sim/version.h>
#include <tarv/sim/wmi.h>
#include <tarv/standins/birqgp_control.h>

namespace wsctest {

inline const std::u16string kInstall = u"C:\\Program Files\\Vorna\\Tarv\\";
inline const std::u16string kSetupKey = u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";
inline const std::u16string kGlobalMutex = u"Global\\QORWSC_Mutex";
inline const std::u16string kLocalMutex = u"Local\\QORWSC_Mutex";
inline const std::u16string kNs1 = u"root\\SecurityCenter";
inline const std::u16string kNs2 = u"root\\SecurityCenter2";

// The rows of the version table the library tells apart.
struct WindowsRow {
    const char* name;
    sim::OsVersion version;
    bool toolRoad;
    const char16_t* tool;  // the tool's file on the tool road
};
inline sim::OsVersion Version(uint32_t major, uint32_t minor, uint16_t sp, uint16_t arch = 0, uint8_t type = 1) {
    sim::OsVersion v;
    v.major = major;
    v.minor = minor;
    v.build = 1000 * major + minor;
    v.servicePackMajor = sp;
    v.processorArchitecture = arch;
    v.productType = type;
    return v;
}
inline const WindowsRow kXp{"XP", Version(5, 1, 3), false, nullptr};
inline const WindowsRow kXp64{"XP x64", Version(5, 2, 2, 9), false, nullptr};
inline const WindowsRow kVistaRtm{"Vista RTM", Version(6, 0, 0), false, nullptr};
inline const WindowsRow kVistaSp1{"Vista SP1", Version(6, 0, 1), true, u"doq2wsc.exe"};
inline const WindowsRow kSeven{"7", Version(6, 1, 1, 9), true, u"doq3wsc.exe"};
inline const WindowsRow kEight{"8", Version(6, 2, 0, 9), true, u"qorwsc.exe"};
inline const WindowsRow kEightOne{"8.1", Version(6, 3, 0, 9), true, u"qorwsc.exe"};
inline const WindowsRow kTen{"10", Version(10, 0, 0, 9), true, u"qorwsc.exe"};
inline const WindowsRow kEveryRow[] = {kXp, kXp64, kVistaRtm, kVistaSp1, kSeven, kEight, kEightOne, kTen};

// One entry with texts of its own; record() is the 52-byte record.
class Item {
public:
    explicit Item(uint32_t type, std::u16string name = u"Tarv Antivirus") : name_(std::move(name)) {
        guid_ = plat::Guid{0x1A2B3C4D, 0x5E6F, 0x7A8B, {0x9C, 0xAD, 0xBE, 0xCF, 0xD0, 0xE1, 0xF2, static_cast<uint8_t>(type)}};
        r_.type = type;
        r_.instanceGuid = &guid_;
        r_.displayName = name_.c_str();
        r_.enabled = 1;
        r_.upToDate = 1;
    }
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    // Every optional text given.
    Item& Full() {
        company_ = u"Vorna Security";
        version_ = u"12.0.1";
        path_ = kInstall + u"tarv.exe";
        ui_ = u"/enable";
        updatePath_ = kInstall + u"update.exe";
        updateUi_ = u"/now";
        r_.companyName = company_.c_str();
        r_.version = version_.c_str();
        r_.path = path_.c_str();
        r_.uiParameters = ui_.c_str();
        r_.updateUiPath = updatePath_.c_str();
        r_.updateUiParameters = updateUi_.c_str();
        return *this;
    }
    WscProductItem& record() { return r_; }
    WscProductItem* get() { return &r_; }
    const plat::Guid& guid() const { return guid_; }
    std::u16string GuidText() const;

private:
    plat::Guid guid_;
    std::u16string name_, company_, version_, path_, ui_, updatePath_, updateUi_;
    WscProductItem r_{};
};

// Registry form, written here on its own: braces, upper case.
inline std::u16string Item::GuidText() const {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid_.data1, guid_.data2,
                  guid_.data3, guid_.data4[0], guid_.data4[1], guid_.data4[2], guid_.data4[3], guid_.data4[4],
                  guid_.data4[5], guid_.data4[6], guid_.data4[7]);
    return std::u16string(text, text + 38);
}

using standin::FromUtf8;
using standin::ToUtf8;

class WscTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        BIRQGP_Test_Reset();
        blocks_ = BIRQGP_Test_LiveBlocks();
        module_ = plat::LoadLibraryExW(QORWSC_FILE, 0);
        ASSERT_NE(module_, nullptr);
        init_ = reinterpret_cast<QorwscInitLibraryFn>(plat::GetProcAddress(module_, "QORWSC_InitLibrary"));
        get_ = reinterpret_cast<QorwscGetWscManagerFn>(plat::GetProcAddress(module_, "QORWSC_GetWSCManager"));
        release_ = reinterpret_cast<QorwscReleaseLibraryFn>(plat::GetProcAddress(module_, "QORWSC_ReleaseLibrary"));
        ASSERT_TRUE(init_ && get_ && release_);
        SetInstallFolder(kInstall);
    }
    void TearDown() override {
        while (opened_ > 0) Close();
        if (module_) plat::FreeLibrary(module_);
        EXPECT_EQ(sim::LiveHandles(), 0) << "handles left open";
        EXPECT_EQ(sim::LiveRegKeys(), 0) << "keys left open";
        EXPECT_EQ(sim::LiveServiceHandles(), 0) << "service handles left open";
        EXPECT_EQ(sim::ComInitDepth(), 0) << "COM left initialised";
        EXPECT_EQ(sim::LiveComObjects(), forgottenComObjects_) << "COM objects not released";
        EXPECT_EQ(sim::LiveBstrs(), 0) << "BSTRs not freed";
        EXPECT_EQ(sim::LiveVariants(), 0) << "variants not cleared";
        EXPECT_EQ(sim::LiveHeapBlocks(), 0) << "process heap blocks not freed";
        EXPECT_EQ(sim::LiveAttributeLists(), 0) << "attribute lists not deleted";
        EXPECT_EQ(sim::LoadedModules(), 0) << "modules left loaded";
        EXPECT_TRUE(sim::StrayCalls().empty()) << sim::StrayCalls().front();
        EXPECT_EQ(BIRQGP_Test_LiveBlocks(), blocks_) << "BIRQGP blocks not freed";
        EXPECT_EQ(BIRQGP_Test_Faults(), 0u);
    }

    // InitLibrary(1) and the manager, as the autodiagnostic module takes it.
    ITarvWSCManager* Open() {
        EXPECT_EQ(init_(1), 1);
        ++opened_;
        ITarvWSCManager* m = get_();
        EXPECT_NE(m, nullptr);
        return m;
    }
    void Close() {
        --opened_;
        EXPECT_EQ(release_(), 1);
    }
    // Opened and initialised; the test expects Initialize's answer.
    ITarvWSCManager* Initialized(int32_t expected = kWscDone) {
        ITarvWSCManager* m = Open();
        EXPECT_EQ(m->Initialize(), expected);
        return m;
    }

    // A new machine of that version (with the product's install folder or
    // without), and a new manager initialised on it.
    ITarvWSCManager* Fresh(const WindowsRow& row, int32_t expected = kWscDone, bool installed = true) {
        while (opened_ > 0) Close();
        sim::Reset();
        if (installed) SetInstallFolder(kInstall);
        UseWindows(row);
        return Initialized(expected);
    }
    static int32_t Register(ITarvWSCManager* m, Item& item) {
        WscProductItem* items[] = {item.get()};
        return m->RegisterProducts(1, items);
    }
    static int32_t Update(ITarvWSCManager* m, Item& item) {
        WscProductItem* items[] = {item.get()};
        return m->UpdateProducts(1, items);
    }

    static void UseWindows(const WindowsRow& row, bool wscRunning = true) {
        sim::SetOsVersion(row.version);
        sim::AddService(u"WSCSVC", sim::ServiceScript{wscRunning ? plat::kServiceRunning : plat::kServiceStopped});
        InstallSecurityCenter(row);
    }
    // The namespace the version's road connects to, with the classes its
    // Security Center has.
    static void InstallSecurityCenter(const WindowsRow& row) {
        constexpr uint16_t s = plat::kVtBstr, b = plat::kVtBool;
        if (row.toolRoad) {
            sim::AddWmiNamespace(kNs2);
            for (const char16_t* cls : {u"AntiVirusProduct", u"FirewallProduct", u"AntiSpywareProduct"})
                sim::AddWmiClass(kNs2, cls, u"instanceGuid",
                                 {{u"instanceGuid", s}, {u"displayName", s}, {u"pathToSignedProductExe", s},
                                  {u"pathToSignedReportingExe", s}, {u"productState", plat::kVtI4}, {u"timestamp", s}});
            return;
        }
        sim::AddWmiNamespace(kNs1);
        const std::map<std::u16string, uint16_t> common{{u"instanceGuid", s},
                                                        {u"companyName", s},
                                                        {u"versionNumber", s},
                                                        {u"displayName", s},
                                                        {u"productWantsWscNotifications", b}};
        auto with = [&](std::map<std::u16string, uint16_t> more) {
            more.insert(common.begin(), common.end());
            return more;
        };
        const std::map<std::u16string, uint16_t> scanner{
            {u"productUptoDate", b},      {u"pathToEnableOnAccessUI", s}, {u"enableOnAccessUIParameters", s},
            {u"pathToUpdateUI", s},       {u"updateUIParameters", s}};
        auto av = with(scanner);
        av[u"onAccessScanningEnabled"] = b;
        sim::AddWmiClass(kNs1, u"AntiVirusProduct", u"instanceGuid", av);
        sim::AddWmiClass(kNs1, u"FirewallProduct", u"instanceGuid",
                         with({{u"enabled", b},
                               {u"pathToEnableUI", s},
                               {u"enableUIParameters", s},
                               {u"pathToSignedProductExe", s}}));
        // XP's Security Center has no anti-spyware class.
        if (row.version.major >= 6) {
            auto as = with(scanner);
            as[u"productEnabled"] = b;
            sim::AddWmiClass(kNs1, u"AntiSpywareProduct", u"instanceGuid", as);
        }
    }
    static void SetInstallFolder(const std::u16string& folder) {
        sim::SetRegString(true, kSetupKey, u"Path", folder);
    }

    static std::vector<std::u16string> CommandLines() {
        std::vector<std::u16string> lines;
        for (const sim::LaunchRecord& r : sim::Launches()) lines.push_back(r.commandLine);
        return lines;
    }
    // The tool's command line with these switches.
    static std::u16string ToolLine(const char16_t* tool, const std::u16string& switches) {
        return u"\"" + kInstall + tool + u"\" " + switches;
    }
    static size_t Logged(const std::string& prefix) { return sim::CountCalls(prefix); }
    static bool Traced(const std::u16string& part) {
        for (const std::u16string& m : sim::TraceMessages())
            if (m.find(part) != std::u16string::npos) return true;
        return false;
    }

    plat::Module* module_ = nullptr;
    QorwscInitLibraryFn init_ = nullptr;
    QorwscGetWscManagerFn get_ = nullptr;
    QorwscReleaseLibraryFn release_ = nullptr;
    int opened_ = 0;
    int32_t blocks_ = 0;
    // COM objects a test leaves alive on purpose: a proxy of another
    // thread's apartment, which the manager must not release.
    int32_t forgottenComObjects_ = 0;
};

}  // namespace wsctest
