// The entry point the guest modules share. On every notification BIRQGP
// hears from the module first; attach registers the module's trace provider
// and sets up what the module needs before any call; detach unregisters the
// provider.
#pragma once

#include <cstdint>

#include <tarv/agent/birqgp.h>
#include <tarv/modules/trace.h>
#include <tarv/platform/module.h>
#include <tarv/platform/trace.h>

#if defined(_WIN32)
#  define TARV_EXPORT
#else
#  define TARV_EXPORT __attribute__((visibility("default")))
#endif

namespace tarv_module {

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

struct Entry {
    const char16_t* fileName;  // as BIRQGP is told it
    plat::Guid traceControl;
    plat::Guid traceMessages;  // of the module's exports file: messages 1 and 2 are these
    void (*setUp)();           // must not throw
};

inline void OnNotification(const Entry& entry, void* instance, uint32_t reason) {
    HVRS_InitializeLib(entry.fileName);
    if (reason == kProcessAttach) {
        plat::TraceRegister(entry.traceControl);
        plat::DisableThreadLibraryCalls(static_cast<plat::Module*>(instance));
        // Here, not in a static constructor: the runtime runs those before
        // DllMain, and BIRQGP must hear from the module before it allocates.
        entry.setUp();
        Trace(entry.traceMessages, kInformation, 1, u"attached ", entry.fileName);
    } else if (reason == kProcessDetach) {
        Trace(entry.traceMessages, kInformation, 2, u"detached ", entry.fileName);
        plat::TraceUnregister();
    }
}

}  // namespace tarv_module

// Defines the module's entry point: DllMain on Windows; a shared object has
// none, so load and unload stand in for attach and detach.
#if defined(_WIN32)
#  define TARV_MODULE_ENTRY(entry)                                                          \
      extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void*) {       \
          tarv_module::OnNotification(entry, instance, static_cast<uint32_t>(reason));      \
          return 1;                                                                         \
      }
#else
#  define TARV_MODULE_ENTRY(entry)                                                          \
      __attribute__((constructor)) static void TarvModuleAttach() {                        \
          tarv_module::OnNotification(entry, nullptr, tarv_module::kProcessAttach);         \
      }                                                                                     \
      __attribute__((destructor)) static void TarvModuleDetach() {                         \
          tarv_module::OnNotification(entry, nullptr, tarv_module::kProcessDetach);         \
      }
#endif
