// Configuration items that more than one of our components names: one
// reads what another answers, or a stand-in or the development host sets or
// shows it. Addressed by a profile and the id, which carries the upper bits
// of its owning component (components.h). An item that one component alone
// reads or answers stays named in that component; diagnostic items (1 to
// 28) are another numbering, named kItem... in the autodiagnostic module.
#pragma once

#include <cstdint>

// ---- the configuration-manager module's global settings (0x4009000) ----------
inline constexpr uint32_t kCfgProductName = 0x400905Du;     // text: the product's display name
inline constexpr uint32_t kCfgProductVersion = 0x4009015u;  // text, also readable as narrow text
inline constexpr uint32_t kCfgGlobal25 = 0x4009025u;        // a 32-bit value the technologies follow

// ---- its system constants (0x4009700) ---------------------------------------------
inline constexpr uint32_t kCfgMachineId = 0x4009701u;
inline constexpr uint32_t kCfgUtcNow = 0x4009710u;
inline constexpr uint32_t kCfgSteadyMilliseconds = 0x4009711u;
inline constexpr uint32_t kCfgOobeComplete = 0x4009712u;
inline constexpr uint32_t kCfgMachineGuid = 0x4009715u;
inline constexpr uint32_t kCfgManagementMode = 0x4009716u;
inline constexpr uint32_t kCfgProductEdition = 0x4009717u;
inline constexpr uint32_t kCfgDataFolder = 0x4009718u;
inline constexpr uint32_t kCfgInstallFolder = 0x4009719u;  // with its trailing separator
inline constexpr uint32_t kCfgReferenceTime = 0x400971Au;
inline constexpr uint32_t kCfgHostName = 0x400971Du;
inline constexpr uint32_t kCfgConstantFour = 0x4009721u;  // always 4
inline constexpr uint32_t kCfgWorkingSet = 0x4009725u;
inline constexpr uint32_t kCfgThreads = 0x4009728u;
inline constexpr uint32_t kCfgCleanBoot = 0x400972Cu;
inline constexpr uint32_t kCfgHostUptime = 0x400972Du;  // seconds

// ---- its interface settings (0x4009800) -----------------------------------------
inline constexpr uint32_t kCfgInterfacePassword = 0x400995Au;
inline constexpr uint32_t kCfgInterfaceMemoryFlag = 0x4009972u;  // kept in memory only
inline constexpr uint32_t kCfgCheckInterfacePassword = 0x40099B8u;
inline constexpr uint32_t kCfgInterfacePasswordIsSet = 0x40099B9u;

// ---- the protection modules' items ------------------------------------------------
// The last signature update, a Windows file time in two 32-bit halves.
inline constexpr uint32_t kCfgLastUpdateHigh = 0x4004003u;
inline constexpr uint32_t kCfgLastUpdateLow = 0x4004002u;
// True: the anti-virus is off (the autodiagnostic module's anti-virus probe);
// the protection-status plug-in reports it as its global audit byte.
inline constexpr uint32_t kCfgAntivirusDisabled = 0x4009079u;
// The configured state of a protection, as the protection-status plug-in's
// rows read it; the firewall's is also the autodiagnostic firewall probe's,
// and the advanced protection's one of its host-health reads.
inline constexpr uint32_t kCfgMailEnabled = 0x4021001u;
inline constexpr uint32_t kCfgWebProtectionEnabled = 0x4023001u;
inline constexpr uint32_t kCfgWebMonitorEnabled = 0x4023002u;
inline constexpr uint32_t kCfgAdvancedProtectionEnabled = 0x1012011u;
inline constexpr uint32_t kCfgFirewallEnabled = 0x401C007u;
inline constexpr uint32_t kCfgDeviceControlEnabled = 0x201D001u;
inline constexpr uint32_t kCfgDataEncryptionEnabled = 0x4020003u;
inline constexpr uint32_t kCfgShadowCopiesEnabled = 0x4017011u;
// Whether the data search (its index) is in use.
inline constexpr uint32_t kCfgDataSearchInUse = 0x3085007u;
// Communication modules held offline: every one but the URL filter and type
// 8, then "Pervin", the XQN modules, "VUZE", type 8 and the URL filter. The
// autodiagnostic configuration rules write the second to fourth.
inline constexpr uint32_t kCfgOfflineAll = 0x3015003u;
inline constexpr uint32_t kCfgOfflinePervin = 0x3015004u;
inline constexpr uint32_t kCfgOfflineXqn = 0x3015005u;
inline constexpr uint32_t kCfgOfflineVuze = 0x3015006u;
inline constexpr uint32_t kCfgOfflineType8 = 0x3075002u;
inline constexpr uint32_t kCfgOfflineUrlFilter = 0x307B002u;

// ---- the analysis technologies' items -------------------------------------------
// The activation flag every technology follows.
inline constexpr uint32_t kCfgTechnologyActivation = 0x3017002u;
// Each technology's own.
inline constexpr uint32_t kCfgMemoryTechEnabled = 0x3077001u;
inline constexpr uint32_t kCfgEventSetting1 = 0x3078001u;
inline constexpr uint32_t kCfgEventSetting2 = 0x3078002u;
inline constexpr uint32_t kCfgEventVersion1 = 0x3078003u;  // to 4: version strings the technology writes
inline constexpr uint32_t kCfgEventVersion2 = 0x3078004u;
inline constexpr uint32_t kCfgEventVersion3 = 0x3078005u;
inline constexpr uint32_t kCfgEventVersion4 = 0x3078006u;
inline constexpr uint32_t kCfgSubscribedEventsEnabled = 0x307F001u;
inline constexpr uint32_t kCfgQuibEventsEnabled = 0x3081001u;
