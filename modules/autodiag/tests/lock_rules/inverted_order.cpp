// Must not compile under the lock rules: the Security Center lock taken
// before the main lock.
#include "manager.h"

namespace autodiag {

void SecurityCenterLockFirst(CDiagnosticManager& manager) {
    CDiagnosticManager::SecurityCenterLockGuard sc(manager);
    CDiagnosticManager::MainLockGuard main(manager);
}

}  // namespace autodiag
