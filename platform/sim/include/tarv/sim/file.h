// Control API of the simulated files: standard output, named pipes served
// by the test, and pipe ends to read from or write to. Native build only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarv/platform/wintypes.h"

namespace sim {

void SetStdOut(bool present);  // absent: GetStdHandle answers INVALID_HANDLE_VALUE
// GetStdHandle answers null, as for a GUI program started without handles.
void SetNoStdHandles();
std::string StdOutBytes();
// A server listening on the pipe; it takes at most acceptBytes in all.
void ServePipe(const std::u16string& name, uint32_t acceptBytes = 0xFFFFFFFFu);
std::vector<uint8_t> PipeBytes(const std::u16string& name);
std::optional<uint32_t> PipeOpenFlags(const std::u16string& name);  // flags of the client's CreateFileW
// A handle whose ReadFile delivers bytes (in reads of at most chunk bytes),
// then ends. Closed with plat::CloseHandle.
plat::Handle ReadablePipe(std::vector<uint8_t> bytes, uint32_t chunk = 0xFFFFFFFFu);
// A handle whose WriteFile keeps what it is given, up to acceptBytes.
plat::Handle WritablePipe(uint32_t acceptBytes = 0xFFFFFFFFu);
std::vector<uint8_t> WrittenBytes(plat::Handle writable);

}  // namespace sim
