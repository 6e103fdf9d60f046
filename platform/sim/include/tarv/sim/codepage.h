// Control API of the simulated code pages. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// The ANSI code page: 1252 (the default) or 65001 (UTF-8, as a Windows set
// to it has), where one character may take up to four bytes.
void SetAnsiCodePage(uint32_t codePage);

}  // namespace sim
