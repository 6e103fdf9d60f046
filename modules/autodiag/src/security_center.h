// The Security Center upkeep: the product's anti-virus, firewall and
// anti-spyware entries registered while their protection is present, removed
// when it is not or when the integration is off, their enabled state kept in
// step with the diagnostic items, and the firewall control of the
// security-center tool. Everything goes through QORWSC, loaded by its full
// path from the module's own folder (else the install folder) for each
// action and unloaded after it, under the manager's Security Center lock
// (after its main lock, never before).
#pragma once

#include <cstdint>
#include <string>

#include <tarv/platform/wintypes.h>
#include <tarv/securitycenter/wsc.h>

namespace autodiag {

class CDiagnosticManager;

// The registrations' GUIDs, one per entry type.
inline constexpr plat::Guid kAntivirusGuid = {0xBDBF808A, 0xEDBB, 0x4F8E,
                                              {0x9C, 0x0B, 0xA5, 0x01, 0x35, 0x0D, 0x42, 0xEB}};
inline constexpr plat::Guid kFirewallGuid = {0x3860F63F, 0xB0CE, 0x499B,
                                             {0xB9, 0x9E, 0x8C, 0xCF, 0x70, 0xBF, 0xAA, 0x7F}};
inline constexpr plat::Guid kAntispywareGuid = {0xD0068490, 0xFBD6, 0x4DDA,
                                                {0x96, 0x44, 0xA2, 0x75, 0xFD, 0xC0, 0xBD, 0xF5}};

// From this many failed registrations, removals or updates on, the upkeep
// gives up until the manager is made anew.
inline constexpr uint32_t kMostSecurityCenterFailures = 600;

// The binding, counted: the first bind loads the library (from the
// module's own folder, else from the install folder; the trace says which)
// and its three entry points, the last unbind frees it.
bool BindSecurityCenterLibrary(CDiagnosticManager& manager);
void UnbindSecurityCenterLibrary();
// Binds held now (0 between operations).
int32_t SecurityCenterBindings();

// 0 done, nonzero to be run again.
uint32_t RefreshRegistration(CDiagnosticManager& manager);
uint32_t RemoveRegistration(CDiagnosticManager& manager);
// True when done or nothing to do.
bool UpdateAntivirusState(CDiagnosticManager& manager);
bool UpdateFirewallState(CDiagnosticManager& manager);
bool PushFirewallState(CDiagnosticManager& manager, bool active);
void EnableFirewallControl(CDiagnosticManager& manager);
void DisableFirewallControl(CDiagnosticManager& manager);
// Stop's end of the upkeep: the firewall control removed, and a binding an
// interrupted operation left behind given back.
void ReleaseSecurityCenter(CDiagnosticManager& manager);

}  // namespace autodiag
