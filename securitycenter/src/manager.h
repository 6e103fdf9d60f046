// CTarvWSCManager: the library's one manager behind ITarvWSCManager. It
// detects the Windows version, chooses the WMI road (XP, XP x64, Vista
// without a service pack) or the tool road (later systems) for every entry,
// and serialises its WMI work and tool starts across processes with a named
// mutex.
#pragma once

#include <cstdint>
#include <string>

#include <tarv/platform/owners.h>
#include <tarv/platform/wmi.h>
#include <tarv/securitycenter/wsc.h>

namespace wsc {

inline constexpr uint32_t kMutexWaitMs = 30000;
inline constexpr uint32_t kToolWaitMs = 30000;

class CTarvWSCManager final : public ITarvWSCManager {
public:
    // Null when there is no memory for it.
    static CTarvWSCManager* Create() noexcept;
    ~CTarvWSCManager();

    void* DeletingDestructor(uint32_t flags) noexcept override;
    int32_t Initialize() noexcept override;
    void Uninitialize() noexcept override;
    int32_t RegisterProducts(uint16_t count, WscProductItem** items) noexcept override;
    int32_t UnregisterProducts(uint16_t count, WscProductItem** items, const char16_t* folder) noexcept override;
    int32_t UpdateProducts(uint16_t count, WscProductItem** items) noexcept override;
    int32_t QueryRegistered(uint16_t count, WscProductItem** items) noexcept override;
    int32_t RestoreDefault() noexcept override;
    void SetProtectedLaunch(bool on) noexcept override;
    int32_t FirewallControl(const WscFirewallRequest* request) noexcept override;

private:
    CTarvWSCManager() noexcept;

    // Version and items.
    bool DetectWindowsVersion();
    bool ValidateItems(uint16_t count, WscProductItem* const* items) const;
    bool WmiRoad() const { return !toolMode_; }
    bool OnXp() const { return !vistaOrLater_; }
    bool SkippedAntiSpyware(const WscProductItem& item) const;
    // The check of an item to remove or query: bad (a null item, a type
    // other than 1, 2 or 4, or on the WMI road no GUID), skipped (anti-spyware
    // on XP, which needs no GUID) or usable.
    enum class Checked { kBad, kSkipped, kUsable };
    Checked CheckItem(const WscProductItem* item) const;
    int32_t WriteEach(uint16_t count, WscProductItem** items, bool update);
    int32_t QueryEach(uint16_t count, WscProductItem** items);

    // The step under the named mutex: 9 when it is not obtained in time.
    template <class Step>
    int32_t UnderMutex(const Step& step);
    // Ends the connection and balances COM on the thread that made them;
    // from any other thread they are forgotten, and that is traced.
    void ReleaseConnection() noexcept;

    // WMI (wmi_road.cpp).
    std::u16string BuildQuery(const WscProductItem& item) const;
    bool IsRegistered(const WscProductItem& item);
    int32_t WriteInstance(const WscProductItem& item, bool update);
    int32_t DeleteEntry(const WscProductItem& item);
    void ReleaseWmiObjects();
    void PutInstanceProperties(const WscProductItem& item);
    void PutText(const char16_t* name, const char16_t* text);
    void PutBool(const char16_t* name, int32_t field);

    // The tool (tool_road.cpp).
    const char16_t* ToolFile() const;
    std::u16string RegisterSwitches(const WscProductItem& item) const;
    std::u16string UpdateSwitches(const WscProductItem& item) const;
    void AppendState(const WscProductItem& item, std::u16string* switches) const;
    bool RunTool(bool wait, const std::u16string& switches);
    // How a start through the product's launcher ended: not started (no
    // switch, or no process), done, ended with another exit code, or still
    // running past its wait.
    enum class Launch { kNotStarted, kDone, kFailed, kStillRunning };
    Launch StartViaLauncher(const std::u16string& folder, const std::u16string& switches, bool wait);

    plat::ScopedHandle mutex_;
    bool vistaOrLater_ = false;
    bool toolMode_ = false;
    bool win7OrLater_ = false;
    bool win8OrLater_ = false;
    bool win10_ = false;
    plat::ComPtr<plat::WbemServices> services_;
    plat::ComPtr<plat::WbemClassObject> current_;
    plat::ComPtr<plat::WbemClassObject> class_;
    plat::ScopedComInit ownCom_;
    uint32_t connectionThread_ = 0;  // the thread whose COM and proxy these are
    bool protectedLaunch_ = false;
};

// Shared by both roads.
bool IsServiceRunning(const char16_t* name);
const char16_t* ClassName(uint32_t type);  // null for another type
bool ValidType(uint32_t type);
std::u16string GuidText(const plat::Guid& guid);
// The tool's switches for a removal, the firewall control and its text checks.
std::u16string RemoveSwitches(uint32_t type);
// A text the tool reads between double quotes: no quote, no control
// character, no backslash before the closing quote.
bool Quotable(const char16_t* text);
bool ReadInstallFolder(std::u16string* folder);
// Plain and protected starts; exitCode is set when waited for.
bool StartPlain(const std::u16string& commandLine, bool wait, uint32_t* exitCode);
bool StartProtected(const std::u16string& commandLine, bool wait, uint32_t* exitCode);

}  // namespace wsc
