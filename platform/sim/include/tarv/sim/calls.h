// Control API shared by every simulated port: the one call log, failure
// injection and Reset. Native build only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Forgets the state of every port: an empty machine at tick 1,000,000.
void Reset();

// Every simulated operation appends a line ("RegOpenKeyExW <key>") to one log.
const std::vector<std::string>& CallLog();
size_t CountCalls(const std::string& prefix);
// The next `times` calls of the operation named (as in the log's first word)
// fail with code: an HRESULT for COM methods, a Win32 error otherwise.
// times 0: every call.
void FailCall(const std::string& operation, int64_t code, uint32_t times = 0);
// Only the n-th call (1-based) of the operation fails.
void FailNthCall(const std::string& operation, uint32_t n, int64_t code);

}  // namespace sim
