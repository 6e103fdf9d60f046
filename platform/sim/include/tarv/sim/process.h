// Control API of the simulated processes and access tokens: the program's
// command line, programs it starts, the process list and privilege changes.
// Native build only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

void SetCommandLine(const std::u16string& commandLine);
// Arrays from CommandLineToArgvW not yet given to LocalFree.
int32_t LiveArgvArrays();

struct LaunchRecord {
    std::u16string commandLine;
    uint32_t creationFlags;
    uint32_t startupFlags;
    uint16_t showWindow;
    bool waited;
    bool inheritHandles;
    // Of a start by application name (empty otherwise): the program, and the
    // environment block it was given ("name=value" each; empty: the
    // caller's).
    std::u16string applicationName = {};
    std::vector<std::u16string> environment = {};
    bool ownEnvironment = false;
};
const std::vector<LaunchRecord>& Launches();
// How programs started from now on behave: their exit code, and how long
// they run (0xFFFFFFFF: until killed). A wait on a running program moves the
// clock on by the time it waits, as Sleep does. By default a program ends at
// once with exit code 0.
struct ProgramScript {
    uint32_t exitCode = 0;
    uint32_t runMilliseconds = 0;
};
void SetProgramScript(ProgramScript script);

// Called for every started program, at its start (it may add processes).
void OnLaunch(std::function<void(const std::u16string& commandLine)> hook);

struct ProcessEntry {
    uint32_t pid;
    std::u16string baseName;
    uint32_t exitTick = 0xFFFFFFFFu;  // present while Tick() < exitTick
    bool openLimited = true;           // PROCESS_QUERY_LIMITED_INFORMATION | VM_READ allowed
    bool openFull = true;              // PROCESS_QUERY_INFORMATION | VM_READ allowed
    uint32_t threads = 1;              // as a process snapshot counts them
    // Its program's path (empty: the system folder's file of its name), and
    // its private bytes as its memory counters give them.
    std::u16string imagePath = {};
    uint64_t privateUsage = 0;
};
void AddProcess(ProcessEntry entry);

// This process's environment ("name=value" strings, as
// GetEnvironmentStringsW answers them; a few of Windows' at first).
void SetEnvironment(std::vector<std::u16string> strings);
std::vector<std::u16string> Environment();
// Environment blocks handed out and not yet freed.
int32_t LiveEnvironmentBlocks();

// Privilege changes in order: (name, enabled).
const std::vector<std::pair<std::u16string, bool>>& PrivilegeChanges();

}  // namespace sim
