// Control API of the simulated modules: what LoadLibraryExW finds, and the
// program's own file name. Native build only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim {

void SetModuleFileName(const std::u16string& path);

using Exports = std::map<std::string, void*>;
void RegisterModule(const std::u16string& path, Exports exports);
// A module whose exports come from a real shared object.
void RegisterModuleFile(const std::u16string& path, const std::string& sharedObject);
// A freed module answers ERROR_INVALID_HANDLE, FreeLibrary included (a stray call).
int32_t LoadedModules();
// Until the next Reset, GetProcAddress of a system DLL ("kernel32.dll") does
// not find name: the machine is a Windows that lacks it.
void HideSystemExport(const std::u16string& module, const std::string& name);
std::u16string SystemDirectory();  // C:\Windows\system32

}  // namespace sim
