// Inside the stand-in vebplg: one analysis context of a sample, its items
// (some holding blocks the coordinator took over) and its list-valued items
// with the cursors walking them.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core.h"

struct TarvAnalysisContext {
    struct Item {
        std::vector<uint8_t> bytes;
        void* block = nullptr;
        TarvReleaseFn release = nullptr;
    };
    std::map<uint32_t, Item> items;
    // Entries of list-valued items, each an entry's bytes.
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> lists;
    // Open cursors: item and position.
    std::map<uint32_t, std::pair<uint32_t, size_t>> cursors;
    uint32_t nextCursor = 1;

    ~TarvAnalysisContext();
};

namespace vebstand {

// The coordinator's walk of list-valued items (NCoordInterface slots 6 to 9).
TarvResult ContextFindFirst(TarvAnalysisContext* context, uint32_t item, uint32_t* cursor);
TarvResult ContextGetCurrent(TarvAnalysisContext* context, uint32_t cursor,
                             TarvContextEntryHeader* header, void** data, uint32_t* size);
TarvResult ContextFindNext(TarvAnalysisContext* context, uint32_t cursor);
void ContextFindClose(TarvAnalysisContext* context, uint32_t cursor);

}  // namespace vebstand
