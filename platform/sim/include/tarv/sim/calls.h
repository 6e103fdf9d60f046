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

// Every simulated operation appends a line to one log: the operation, the
// object it names, then what it asks of it ("RegOpenKeyExW <key>
// access=0x20019"; access, share, options and flags in hex).
const std::vector<std::string>& CallLog();
size_t CountCalls(const std::string& prefix);
// Operations that closed or used a value not open at the time: a second
// close, a use after close, a value never handed out. Windows would fail the
// call or corrupt memory; the simulation answers as Windows fails and records
// the operation here.
const std::vector<std::string>& StrayCalls();
// The next `times` calls of the operation fail with code: an HRESULT for COM
// methods, a Win32 error otherwise. The operation is the log's first word,
// or the first word and the object ("StartServiceW wixtservice"); what is
// asked after the object takes no part. times 0: every call.
void FailCall(const std::string& operation, int64_t code, uint32_t times = 0);
// Only the n-th call (1-based) of the operation fails.
void FailNthCall(const std::string& operation, uint32_t n, int64_t code);

}  // namespace sim
