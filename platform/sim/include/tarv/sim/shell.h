// Control API of the simulated shell: recycle bin and message boxes. Native
// build only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

void SetRecycleBin(int64_t items, int64_t bytes);
int64_t RecycleBinItems();

struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;
    uint32_t type;
};
const std::vector<MessageBoxRecord>& MessageBoxes();

}  // namespace sim
