// Time as GetTickCount and Sleep behave.
#pragma once

#include <cstdint>

namespace plat {

uint32_t GetTickCount();  // wraps after 49.7 days
void Sleep(uint32_t milliseconds);

}  // namespace plat
