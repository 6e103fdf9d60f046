// Encoded event records as the engine writes them (test equipment): a
// 32-byte header and tagged items, every field laid out byte by byte,
// little-endian. Items may lie about their length, so hostile records can be
// built as easily as sound ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tarv/agent/engine_events.h>
#include <tarv/standins/engine_events_control.h>

namespace standin {

class EventRecordBuilder {
public:
    EventRecordBuilder(uint32_t kindWord, uint32_t subKind, uint64_t value1 = 0,
                       uint64_t value2 = 0, uint64_t time = 0) {
        Put32(kindWord);
        Put32(subKind);
        Put64(value1);
        Put64(value2);
        Put64(time);
    }

    // An item whose length field says `length`, whatever follows.
    EventRecordBuilder& Item(uint32_t length, uint32_t tag, const std::vector<uint8_t>& data,
                             uint32_t reserved = 0) {
        Put32(length);
        Put32(tag);
        Put32(reserved);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    EventRecordBuilder& Data(uint32_t tag, const std::vector<uint8_t>& data) {
        return Item(static_cast<uint32_t>(data.size()), tag, data);
    }
    // UTF-16 units, with the NUL unless told otherwise.
    EventRecordBuilder& Text(uint32_t tag, const std::u16string& text, bool nul = true) {
        return Data(tag, Units(text, nul));
    }
    EventRecordBuilder& U32(uint32_t tag, uint32_t v) { return Data(tag, Le(v, 4)); }
    EventRecordBuilder& U64(uint32_t tag, uint64_t v) { return Data(tag, Le(v, 8)); }
    // The item of length 0 that ends the list.
    EventRecordBuilder& End() { return Item(0, 0, {}); }
    EventRecordBuilder& Raw(const std::vector<uint8_t>& raw) {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return *this;
    }

    static std::vector<uint8_t> Units(const std::u16string& text, bool nul = true) {
        std::vector<uint8_t> out;
        for (char16_t c : text) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        if (nul) {
            out.push_back(0);
            out.push_back(0);
        }
        return out;
    }
    static std::vector<uint8_t> Le(uint64_t v, int n) {
        std::vector<uint8_t> out;
        for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return out;
    }

    std::vector<uint8_t> bytes;

private:
    void Put32(uint32_t v) { Raw(Le(v, 4)); }
    void Put64(uint64_t v) { Raw(Le(v, 8)); }
};

}  // namespace standin

namespace standin {

// One entry of the analysis context's request list as the engine lays it
// out: action, data pointer, data length, then the name inline (with its
// NUL unless told otherwise).
inline std::vector<uint8_t> RequestEntry(uint32_t action, const void* data, uint32_t length,
                                         const std::u16string& name, bool nul = true) {
    const size_t at = offsetof(TarvEventRequestEntry, name);
    std::vector<uint8_t> bytes(at + (name.size() + (nul ? 1 : 0)) * 2, 0);
    const uint32_t head[1] = {action};
    std::memcpy(bytes.data(), head, 4);
    std::memcpy(bytes.data() + offsetof(TarvEventRequestEntry, data), &data, sizeof data);
    std::memcpy(bytes.data() + offsetof(TarvEventRequestEntry, length), &length, 4);
    if (!name.empty()) std::memcpy(bytes.data() + at, name.data(), name.size() * 2);
    return bytes;
}

}  // namespace standin

namespace standin {

// The encoded records on the sample as the engine keeps them: a list of
// event byte objects under SAMPLE_KEY_ENCODED_EVENTS.
inline void PutEncodedEvents(ISample* sample, const std::vector<std::vector<uint8_t>>& records) {
    ITarvInterface* list = VEBSTAND_NewObjectList();
    for (const auto& r : records) {
        ITarvInterface* e = VEBSTAND_NewEventData(r.data(), static_cast<uint32_t>(r.size()));
        VEBSTAND_ListAppend(list, e);
        e->Release();
    }
    VEBSTAND_PutObject(sample, SAMPLE_KEY_ENCODED_EVENTS, nullptr, list);
    list->Release();
}

}  // namespace standin
