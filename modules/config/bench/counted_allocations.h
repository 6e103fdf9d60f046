// Every allocation of a benchmark program is counted (counted_allocations.cpp
// replaces the global allocation functions), so a benchmark can say how
// many its operation makes.
#pragma once

#include <cstdint>

uint64_t CountedAllocations();
