// Must not compile under the lock rules: the statuses read without the main lock.
#include "manager.h"

namespace autodiag {

uint32_t SequenceWithoutTheMainLock(CDiagnosticManager& manager) { return manager.Store().Sequence(); }

}  // namespace autodiag
