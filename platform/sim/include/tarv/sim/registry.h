// Control API of the simulated registry (HKLM). Native build only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct RegValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
// view32: the 32-bit view (under Wow6432Node in the 64-bit one).
void SetRegValue(bool view32, const std::u16string& key, const std::u16string& name, uint32_t type,
                 std::vector<uint8_t> data);
void SetRegString(bool view32, const std::u16string& key, const std::u16string& name, const std::u16string& text,
                  bool withTerminator = true);
std::optional<RegValue> GetRegValue(bool view32, const std::u16string& key, const std::u16string& name);
bool RegKeyExists(bool view32, const std::u16string& key);
// Keys opened or created and not closed; a closed key answers
// ERROR_INVALID_HANDLE to every call, RegCloseKey included (a stray call).
int32_t LiveRegKeys();

}  // namespace sim
