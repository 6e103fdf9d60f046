#include "components.h"

#include <new>

#include <tarv/framework/interface.h>
#include <tarv/platform/sync.h>

namespace autodiag {

namespace {
CMemoryDiagnostic* g_memory = nullptr;
volatile int32_t g_memoryLive = 0;
}  // namespace

CMemoryDiagnostic* CMemoryDiagnostic::GetInstance() {
    if (g_memory == nullptr) {
        g_memory = new (std::nothrow) CMemoryDiagnostic;
        if (g_memory == nullptr) {
            return nullptr;
        }
        plat::InterlockedIncrement(&g_memoryLive);
        return g_memory;  // the creation reference goes to the caller
    }
    g_memory->AddRef();
    return g_memory;
}

void CMemoryDiagnostic::AddRef() { plat::InterlockedIncrement(&count_); }

void CMemoryDiagnostic::Release() {
    if (plat::InterlockedDecrement(&count_) == 0) {
        if (g_memory == this) {
            g_memory = nullptr;
        }
        plat::InterlockedDecrement(&g_memoryLive);
        delete this;
    }
}

int32_t CMemoryDiagnostic::LiveInstances() { return g_memoryLive; }

}  // namespace autodiag
