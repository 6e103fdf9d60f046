// Component ids that more than one of our components names (a deliverable
// and another, a stand-in or the development host): a 32-bit number whose
// low 12 bits are zero, 0x4xxx000 for the agent's modules and services and
// 0x30xx000 for the analysis engine's services and technologies. A
// component's configuration items carry its upper bits (config_items.h). A
// component id one of our components alone names stays named there.
#pragma once

#include <cstdint>

// The service host's own services and its system events.
inline constexpr uint32_t COMPONENT_HOST_SERVICES = 0x4001000u;
inline constexpr uint32_t COMPONENT_SYSTEM_EVENTS = 0x4008000u;

// The autodiagnostic module (XAVOModDovaz), also the id of its messages.
inline constexpr uint32_t COMPONENT_AUTODIAGNOSTIC = 0x400B000u;

// The configuration-manager module (XAVOModCtrlCfg): its global settings,
// which are also its guest's module id, its system constants and its
// interface settings, each a configurable of the service host.
inline constexpr uint32_t COMPONENT_CONFIG_GLOBAL = 0x4009000u;
inline constexpr uint32_t COMPONENT_CONFIG_CONSTANTS = 0x4009700u;
inline constexpr uint32_t COMPONENT_CONFIG_INTERFACE = 0x4009800u;

// The analysis engine's service object (IPluginManager::GetService).
inline constexpr uint32_t COMPONENT_ENGINE_SERVICE = 0x3073000u;
// The technologies of the analysis-technology plug-in (vebMDT): the ids the
// engine creates them by and the owner of what each keeps on a sample.
inline constexpr uint32_t COMPONENT_MEMORY_TECH = 0x3077000u;
inline constexpr uint32_t COMPONENT_EVENT_TECH = 0x3078000u;
inline constexpr uint32_t COMPONENT_SUBSCRIBED_EVENTS = 0x307F000u;
inline constexpr uint32_t COMPONENT_QUIB_EVENTS = 0x3081000u;
