// The product's folders, from its setup keys in the 32-bit registry view:
// the install folder (value "Path", ending with a separator) and the data
// folder below the common application-data folder (the company and the
// product folder). Values that are no text count as missing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ctrlcfg {

inline constexpr size_t kInstallFolderUnits = 512;
inline constexpr size_t kNarrowFolderBytes = 512;

// Into a buffer of kInstallFolderUnits units; false when the key or the
// value is missing, is no text or holds more than 259 units.
bool GetInstallFolder(char16_t* buffer);

// The common application-data folder, "\" and the company's folder name,
// "\" and the product's: false when a step fails, leaving in the buffer the
// path up to that step (the common folder alone, or with the company's
// folder). capacity (units) is at least 260; a longer path is cut.
bool GetDataFolder(char16_t* buffer, uint32_t capacity);

// The same in the ANSI code page, into kNarrowFolderBytes bytes.
bool GetDataFolderAnsi(char* buffer);

}  // namespace ctrlcfg
