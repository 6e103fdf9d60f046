#include "tarv/platform/sync.h"

#include <windows.h>

#include <new>

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(plat::CriticalSection));
static_assert(alignof(CRITICAL_SECTION) <= alignof(plat::CriticalSection));

namespace plat {
namespace {
CRITICAL_SECTION* Native(CriticalSection* cs) {
    return reinterpret_cast<CRITICAL_SECTION*>(cs->opaque);
}
}  // namespace

void InitializeCriticalSection(CriticalSection* cs) {
    ::InitializeCriticalSection(new (cs->opaque) CRITICAL_SECTION);
}
void DeleteCriticalSection(CriticalSection* cs) { ::DeleteCriticalSection(Native(cs)); }
void EnterCriticalSection(CriticalSection* cs) { ::EnterCriticalSection(Native(cs)); }
void LeaveCriticalSection(CriticalSection* cs) { ::LeaveCriticalSection(Native(cs)); }
bool TryEnterCriticalSection(CriticalSection* cs) {
    return ::TryEnterCriticalSection(Native(cs)) != FALSE;
}

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t error) { ::SetLastError(error); }

}  // namespace plat
