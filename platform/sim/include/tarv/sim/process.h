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
    uint32_t protectionLevel = 0;  // PROC_THREAD_ATTRIBUTE_PROTECTION_LEVEL given, 0 none
    uint32_t startTick = 0;
    uint32_t endTick = 0;          // 0xFFFFFFFF: runs on
    uint32_t exitCode = 0;
};
const std::vector<LaunchRecord>& Launches();

// How a program behaves when started, by the program's path as its command
// line names it (case-blind). A program without a script of its own follows
// the default one (SetProgramScript), else ends at once with exit code 0.
struct ProgramScript {
    uint32_t exitCode = 0;
    uint32_t runMs = 0;            // on the simulated clock; 0xFFFFFFFF: never ends
    bool missing = false;          // CreateProcessW answers kErrorFileNotFound
    bool protectedAllowed = false; // may start as a protected process (signed for it)
};
void ScriptProgram(const std::u16string& path, ProgramScript script);
// The script of every program started from now on that has none of its own.
void SetProgramScript(ProgramScript script);
// A wait on a started program moves the simulated clock: to the program's
// end when that comes within the wait, else by the whole wait (a wait without
// a limit on a program that never ends fails rather than hang the test).

int32_t LiveAttributeLists();  // initialised and not deleted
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
