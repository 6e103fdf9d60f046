// The product's install folder and the files of the plug-in under it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk {

// The folders the plug-in reads: the value "Path" of HKLM
// "SOFTWARE\Vorna Software\Setup", without enclosing quotes. capacity is
// in characters, terminator included. False when it is missing or does not
// fit.
bool InstallFolder(char16_t* buffer, size_t capacity);

// The same with a backslash at its end.
bool InstallFolderWithSlash(char16_t* buffer, size_t capacity);

// Capacity of the plug-in's file paths. The cache writer and reader use the
// same one, so a cache that could be written can be found again.
inline constexpr size_t kPathCapacity = 1041;

// <install folder>\ZelkWorks\<name>; false when it does not fit.
bool WorksFile(const char16_t* name, char16_t* buffer, size_t capacity);

inline constexpr char16_t kSetupKey[] = u"SOFTWARE\\Vorna Software\\Setup";

}  // namespace zelk
