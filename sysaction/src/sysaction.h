// The system-action program: one command from the command line, answered by
// the exit code, one standard-output line or one record on the caller's pipe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sa {

// The whole run: trace provider, command line split, dispatch, exit code.
int SysActionMain();
// Dispatch of an already split command line (argv[0] is the program).
int RunCommand(const std::vector<std::u16string>& argv);

// Recycle bin: the standard-output line of "/queryRB" and "/emptyRB".
void RecycleBinCommand(bool empty);
// DllInstall of the product's scan provider.
void RegisterScanProvider(bool install, bool withAmsiSwitch);
// The "Path" value of the product's setup key (32-bit view); false when absent
// or not a text that fits its buffer.
bool ReadInstallFolder(std::u16string* folder);

// Snapshot commands (pipe records).
void CreateSnapshotCommand(const std::vector<std::u16string>& argv);
void DeleteSnapshotCommand(const std::vector<std::u16string>& argv);
void GetSnapshotVolumesCommand(const std::vector<std::u16string>& argv);
void SetMaxSnapshotSizeCommand(const std::vector<std::u16string>& argv);

// Network bindings: codes as HRESULTs (0 done).
int32_t SetBindings(const std::u16string& componentId, bool enable);
int32_t GetBindingState(const std::u16string& componentId, bool* allEnabled);

// Safe boot and service protection.
void SafeBootCommand();
void ProtectServiceCommand();

}  // namespace sa
