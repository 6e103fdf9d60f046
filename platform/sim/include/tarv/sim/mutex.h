// Control API of the simulated named mutexes. Native build only.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A mutex of that name held open by another process whose security grants
// callers only the rights given: CreateMutexW (which asks every right) then
// answers kErrorAccessDenied unless all are granted, OpenMutexW whatever it
// asks beyond them.
void RestrictMutex(const std::u16string& name, uint32_t grantedRights);
// The owning thread ended without releasing it: the next wait takes it and
// answers WAIT_ABANDONED.
void AbandonMutex(const std::u16string& name);

bool MutexExists(const std::u16string& name);  // some handle keeps it open
bool MutexOwned(const std::u16string& name);   // a thread owns it now

}  // namespace sim
