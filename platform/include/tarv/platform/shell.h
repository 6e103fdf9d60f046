// Shell recycle bin as SHQueryRecycleBinW and SHEmptyRecycleBinW behave, and
// the message box.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

struct ShQueryRbInfo {  // SHQUERYRBINFO as the 64-bit shell lays it out
    uint32_t cbSize;
    int64_t i64Size;
    int64_t i64NumItems;
};
static_assert(sizeof(ShQueryRbInfo) == 24);

inline constexpr uint32_t kSherbNoConfirmation = 0x1;
inline constexpr uint32_t kSherbNoProgressUi = 0x2;
inline constexpr uint32_t kSherbNoSound = 0x4;

// root null: every drive.
HResult SHQueryRecycleBinW(const char16_t* root, ShQueryRbInfo* info);
HResult SHEmptyRecycleBinW(const char16_t* root, uint32_t flags);  // no owner window

inline constexpr uint32_t kMbIconError = 0x10;
// MessageBoxW(no owner window, text, caption, type).
int32_t MessageBoxW(const char16_t* text, const char16_t* caption, uint32_t type);

}  // namespace plat
