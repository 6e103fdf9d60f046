// Records the snapshot commands write to the caller's pipe, and read back by
// the reading side. Little-endian, fields back to back, no framing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarv/platform/wintypes.h"

namespace sa {

// Two operations, in this slot order: Read, Write.
class VSSResult {
public:
    virtual bool Read(plat::Handle pipe);
    virtual bool Write(plat::Handle pipe);

    uint8_t success = 0;  // 1 done, 0 failed
    int32_t error = 0;    // on the pipe only when success is 0
};

class VSSSnapshotResult : public VSSResult {
public:
    bool Read(plat::Handle pipe) override;
    bool Write(plat::Handle pipe) override;

    // "set id|device;device|volume;volume"
    std::u16string Text() const;

    std::u16string setId;
    std::vector<std::u16string> snapshotDevices;
    std::vector<std::u16string> volumeDevices;
};

class VSSSnapshotListResult : public VSSResult {
public:
    bool Read(plat::Handle pipe) override;
    bool Write(plat::Handle pipe) override;

    std::vector<VSSSnapshotResult> entries;
};

// The whole of size written, or false.
bool WriteAll(plat::Handle pipe, const void* data, uint32_t size);
// The whole of size read, or false (the pipe ended or failed first).
bool ReadAll(plat::Handle pipe, void* data, uint32_t size);

}  // namespace sa
