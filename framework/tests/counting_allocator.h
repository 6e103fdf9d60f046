// Test-local replacement of the global operator new/delete that counts
// allocations and can fail the k-th one, so tests can prove zero-allocation
// paths and allocation-failure handling.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testalloc {

// Allocations (and bytes asked for) since the process began.
uint64_t Count();
uint64_t Bytes();
// Blocks allocated and not yet freed.
int64_t Live();
// Bytes in those blocks.
int64_t LiveBytes();
// The next `k`-th allocation (1 = the very next) fails, then all succeed again;
// 0 disarms.
void FailNth(uint64_t k);
// Every allocation fails while armed.
void FailAll(bool on);

// Counts what one stretch of code allocates.
class Scope {
public:
    Scope() : count_(Count()), bytes_(Bytes()) {}
    uint64_t Allocations() const { return Count() - count_; }
    uint64_t AllocatedBytes() const { return Bytes() - bytes_; }

private:
    uint64_t count_;
    uint64_t bytes_;
};

// The most bytes live at once while it exists, above those live when it was
// made. One at a time: making one restarts the measure.
class PeakScope {
public:
    PeakScope();
    int64_t PeakBytes() const;

private:
    int64_t start_;
};

}  // namespace testalloc
