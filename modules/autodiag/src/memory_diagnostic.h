// CMemoryDiagnostic: the module's own provider of items 15 (the memory limit
// of the agent's processes) and 28 (the health of the service host), and the
// repair of both: the agent's tool restarting the named services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarv/agent/config_items.h>
#include <tarv/agent/diagnostic.h>
#include <tarv/framework/lock.h>

namespace autodiag {

// The host's item that shortens the warm-up, and the item whose read (its
// value aside) tells the host's configuration answers; a second such read is
// of kCfgAdvancedProtectionEnabled.
inline constexpr uint32_t kCfgShortWarmUp = 0x4001003;
inline constexpr uint32_t kCfgHostHealthProbe = 0x2004001;

class CMemoryDiagnostic final : public IDiagnostic {
public:
    static constexpr uint64_t kDefaultLimit = 0x60000000;  // 1536 MiB
    static constexpr uint32_t kDefaultInterval = 300;      // seconds
    static constexpr uint32_t kShortWarmUp = 25;           // seconds of host uptime

    // A counted reference; the instance is made when there is none (null
    // when it cannot be).
    static CMemoryDiagnostic* GetInstance();
    // A counted reference to the instance there is, or null; makes none.
    static CMemoryDiagnostic* Existing();
    static int32_t LiveInstances();

    int32_t AddRef() override;
    int32_t Release() override;
    TarvResult QueryInterface(TarvIid iid, void** out) override;
    int32_t GetItems(const uint32_t** items, uint16_t* count) override;
    void Reserved4(uint32_t) override {}
    // Always 1: pair[0] an error id (1, 35 or 58), pair[1] only for item 28's failure.
    int32_t Check(uint32_t itemId, int32_t pair[2]) override;
    void* DeletingDestructor(uint32_t flags) override;

    // Starts the agent's tool to restart the services of the last check;
    // true when it started or nothing was to be done.
    bool Repair(int32_t errorId);
    // The limits from the module's configuration, then the registry, which wins.
    void LoadSettings();

    uint64_t MemoryLimit() const;
    bool LimitActive() const;
    uint32_t Interval() const;
    std::vector<std::u16string> RestartList() const;

    // The install folder as a program's folder: absolute, without a quote,
    // ending in a separator; nullopt when it cannot be one.
    static std::optional<std::u16string> ProgramFolder(const std::u16string& installFolder);
    // "<folder>XAVOCU.EXE" /restartservices and each name once, in order.
    static std::u16string RestartCommandLine(const std::u16string& programFolder,
                                             const std::vector<std::u16string>& names);
    // The values a freshly loaded module starts with (the warm-up and item
    // 28's counts), for a test that loads none.
    static void ForgetModuleValues();

private:
    CMemoryDiagnostic();
    ~CMemoryDiagnostic() = default;

    int32_t CheckHostHealth(int32_t* extended);
    int32_t CheckMemory();
    bool WarmingUp();

    TarvRefCount refs_;
    mutable CLock lock_;
    std::vector<std::u16string> restart_ TARV_GUARDED_BY(lock_);
    uint64_t limit_ TARV_GUARDED_BY(lock_) = kDefaultLimit;
    bool active_ TARV_GUARDED_BY(lock_) = true;
    uint32_t interval_ TARV_GUARDED_BY(lock_) = kDefaultInterval;
    // Module clock seconds plus one; 0 none over.
    uint64_t exceededSince_ TARV_GUARDED_BY(lock_) = 0;
};

}  // namespace autodiag
