// The periphery test program's own global operator new and delete: a test
// can make the k-th allocation of its own thread fail as an exhausted heap
// does (new throws, the nothrow form answers null), to show that no
// exception leaves the code under test and nothing is made in part.
#pragma once

#include <cstdint>

namespace autodiag_test {

// The k-th allocation of this thread from now (1 = the next) fails; 0 disarms.
void FailNthAllocation(uint32_t k);
// Whether the failure armed last came to pass (false: fewer allocations
// were made than it waited for).
bool AllocationFailed();

}  // namespace autodiag_test
