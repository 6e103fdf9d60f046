// Test support for the guest modules: what the simulated trace port kept of
// the module's messages. Native build only.
#pragma once

#ifndef _WIN32
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarv/platform/trace.h>
#include <tarv/sim/trace.h>

namespace tarv_module_test {

// The kept messages of level and number whose text holds every part.
inline std::vector<sim::TraceRecord> Traced(uint8_t level, uint16_t number,
                                            std::initializer_list<std::u16string_view> parts = {}) {
    std::vector<sim::TraceRecord> found;
    for (const sim::TraceRecord& r : sim::TraceRecords()) {
        bool all = r.level == level && r.number == number;
        for (std::u16string_view part : parts) {
            all = all && r.text.find(part) != std::u16string::npos;
        }
        if (all) found.push_back(r);
    }
    return found;
}

// {level, number} of every kept message, in order.
inline std::vector<std::pair<int, int>> LevelsAndNumbers() {
    std::vector<std::pair<int, int>> out;
    for (const sim::TraceRecord& r : sim::TraceRecords()) out.push_back({r.level, r.number});
    return out;
}

// Whether any kept message holds text.
inline bool AnyHolds(std::u16string_view text) {
    for (const sim::TraceRecord& r : sim::TraceRecords()) {
        if (r.text.find(text) != std::u16string::npos) return true;
    }
    return false;
}

}  // namespace tarv_module_test
#endif
