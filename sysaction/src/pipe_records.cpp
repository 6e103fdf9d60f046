#include "pipe_records.h"

#include <cstring>

#include "text.h"
#include "tarv/platform/file.h"

namespace sa {
namespace {

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Text is read in steps, so a length from the pipe never sizes an allocation
// beyond what the pipe really delivered.
constexpr uint32_t kReadStepUnits = 4096;

}  // namespace

bool WriteAll(plat::Handle pipe, const void* data, uint32_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        uint32_t written = 0;
        if (!plat::WriteFile(pipe, p, size, &written) || written == 0 || written > size) return false;
        p += written;
        size -= written;
    }
    return true;
}

bool ReadAll(plat::Handle pipe, void* data, uint32_t size) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        uint32_t read = 0;
        if (!plat::ReadFile(pipe, p, size, &read) || read == 0 || read > size) return false;
        p += read;
        size -= read;
    }
    return true;
}

bool VSSResult::Write(plat::Handle pipe) {
    if (!WriteAll(pipe, &success, 1)) return false;
    if (success != 0) return true;
    uint8_t e[4];
    PutU32(e, static_cast<uint32_t>(error));
    return WriteAll(pipe, e, 4);
}

bool VSSResult::Read(plat::Handle pipe) {
    error = 0;
    if (!ReadAll(pipe, &success, 1)) return false;
    if (success != 0) return true;
    uint8_t e[4];
    if (!ReadAll(pipe, e, 4)) return false;
    error = static_cast<int32_t>(GetU32(e));
    return true;
}

std::u16string VSSSnapshotResult::Text() const {
    return setId + u"|" + Join(snapshotDevices, u';') + u"|" + Join(volumeDevices, u';');
}

bool VSSSnapshotResult::Write(plat::Handle pipe) {
    if (!VSSResult::Write(pipe)) return false;
    std::u16string text = Text();
    uint8_t n[4];
    PutU32(n, static_cast<uint32_t>(text.size()));
    if (!WriteAll(pipe, n, 4)) return false;
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    return WriteAll(pipe, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool VSSSnapshotResult::Read(plat::Handle pipe) {
    setId.clear();
    snapshotDevices.clear();
    volumeDevices.clear();
    if (!VSSResult::Read(pipe)) return false;
    uint8_t n[4];
    if (!ReadAll(pipe, n, 4)) return false;
    uint32_t units = GetU32(n);
    std::u16string text;
    uint8_t chunk[kReadStepUnits * 2];
    while (units > 0) {
        uint32_t step = units < kReadStepUnits ? units : kReadStepUnits;
        if (!ReadAll(pipe, chunk, step * 2)) return false;
        for (uint32_t i = 0; i < step; ++i)
            text.push_back(static_cast<char16_t>(chunk[2 * i] | chunk[2 * i + 1] << 8));
        units -= step;
    }
    size_t bar1 = text.find(u'|');
    size_t bar2 = bar1 == std::u16string::npos ? std::u16string::npos : text.find(u'|', bar1 + 1);
    setId = text.substr(0, bar1);
    if (bar1 != std::u16string::npos)
        snapshotDevices = Split(std::u16string_view(text).substr(bar1 + 1, bar2 == std::u16string::npos
                                                                              ? std::u16string::npos
                                                                              : bar2 - bar1 - 1),
                                u';');
    if (bar2 != std::u16string::npos) volumeDevices = Split(std::u16string_view(text).substr(bar2 + 1), u';');
    return true;
}

bool VSSSnapshotListResult::Write(plat::Handle pipe) {
    if (!VSSResult::Write(pipe)) return false;
    uint8_t n[4];
    PutU32(n, static_cast<uint32_t>(entries.size()));
    if (!WriteAll(pipe, n, 4)) return false;
    for (VSSSnapshotResult& entry : entries) entry.Write(pipe);
    return true;
}

bool VSSSnapshotListResult::Read(plat::Handle pipe) {
    entries.clear();
    if (!VSSResult::Read(pipe)) return false;
    uint8_t n[4];
    if (!ReadAll(pipe, n, 4)) return false;
    uint32_t count = GetU32(n);
    // Entries are appended as they arrive; a count the pipe does not back
    // ends at the first entry that cannot be read.
    for (uint32_t i = 0; i < count; ++i) {
        VSSSnapshotResult entry;
        if (!entry.Read(pipe)) return false;
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace sa
