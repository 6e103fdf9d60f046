// Between the process-counter port's Win32 files: a step of the toolhelp
// process walk, its entry as the port gives it.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>

#include "tarv/platform/processinfo.h"

namespace plat::win32 {
template <class Step>
bool Take(Step step, Handle snapshot, ProcessEntry32* entry) {
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    if (!step(snapshot, &e)) return false;
    entry->th32ProcessID = e.th32ProcessID;
    entry->cntThreads = e.cntThreads;
    entry->th32ParentProcessID = e.th32ParentProcessID;
    std::memcpy(entry->szExeFile, e.szExeFile, sizeof entry->szExeFile);
    return true;
}
}  // namespace plat::win32
