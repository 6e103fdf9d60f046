// The components of the module's periphery the guest object holds through
// its life cycle (configuration rules, memory diagnostic); each grows with
// its own code, the guest relies only on what is declared here.
#pragma once

#include <cstdint>

#include <tarv/agent/host.h>

#include "config_rules.h"

namespace autodiag {

// The memory diagnostic singleton, held by a counted reference.
class CMemoryDiagnostic {
public:
    // A counted reference, the singleton created when absent; null on failure.
    static CMemoryDiagnostic* GetInstance();
    void AddRef();
    void Release();
    static int32_t LiveInstances();

private:
    CMemoryDiagnostic() = default;
    ~CMemoryDiagnostic() = default;

    volatile int32_t count_ = 1;
};

}  // namespace autodiag
