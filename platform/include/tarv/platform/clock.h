// Time as GetTickCount and Sleep behave.
#pragma once

#include <cstdint>

namespace plat {

uint32_t GetTickCount();  // wraps after 49.7 days
void Sleep(uint32_t milliseconds);
// The high-resolution performance counter and its ticks per second.
bool QueryPerformanceCounter(int64_t* count);
bool QueryPerformanceFrequency(int64_t* frequency);

}  // namespace plat
