// Seeds of the event-record target, encoded by the stand-in engine's encoder
// as the engine lays them out: a record of every kind the layout numbers
// (those the decoder takes and those between them that it rejects), each
// with an item of every tag the layout names; records with items that lie
// about their length or end early; and samples' lists of records in the
// target's list form (a count byte, then per element a flags byte, a 16-bit
// length and the bytes).
#include <string>

#include <tarv/standins/event_encoder.h>

#include "seed_writer.h"

namespace tarv_fuzz {
namespace {

using standin::EventRecordBuilder;

constexpr uint32_t kTag = 0xF0000000u;
// The tags of the record layout: texts, numbers, addresses and a flag.
constexpr uint8_t kTags[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x0C, 0x0D, 0x16, 0x23, 0x24, 0x28, 0x29, 0x2A,
                             0x2B, 0x2C, 0x2D, 0x2E, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};

std::string Hex(uint32_t v) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int shift = 28; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 15];
    return s;
}

// One record of the kind with an item of every tag. The item's bytes read
// as a text, as numbers of 4 and 8 bytes, as an address and as the flag 1.
std::vector<uint8_t> EveryTag(uint32_t kindWord, uint32_t subKind) {
    EventRecordBuilder b(kindWord, subKind, 0x1111222233334444ull, 0x5555666677778888ull, 0x01D9000000000000ull);
    for (uint8_t tag : kTags) b.Text(kTag | tag, u"\x01:\\Agent\\a.exe");
    return b.End().bytes;
}

// The list form: each record with its element's flags (1: a null element
// before it, 2: it claims more bytes than it holds, 4: its read fails).
std::vector<uint8_t> Listed(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& elements) {
    std::vector<uint8_t> out{static_cast<uint8_t>(elements.size() - 1)};
    for (const auto& [flags, record] : elements) {
        out.push_back(flags);
        out.push_back(static_cast<uint8_t>(record.size()));
        out.push_back(static_cast<uint8_t>(record.size() >> 8));
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

}  // namespace

void WriteSeeds(SeedSink& out) {
    std::vector<uint32_t> kinds;
    for (uint32_t k = 0x10000; k <= 0x10017; ++k) kinds.push_back(k);
    for (uint32_t k = 0x12000; k <= 0x12005; ++k) kinds.push_back(k);
    for (uint32_t kind : kinds) out.Add("kind-" + Hex(kind), EveryTag(kind, 10003));
    // The sub-kinds the access record takes, and a kind word with flags.
    out.Add("kind-0001000e-10001", EveryTag(0x1000E, 10001));
    out.Add("kind-0001000e-10018", EveryTag(0x1000E, 10018));
    out.Add("kind-flags", EveryTag(0x80010012, 0));

    out.Add("hostile-header-only", EventRecordBuilder(0x1000D, 0).bytes);
    std::vector<uint8_t> cut = EventRecordBuilder(0x1000D, 0).bytes;
    cut.pop_back();
    out.Add("hostile-header-cut", cut);
    out.Add("hostile-item-beyond", EventRecordBuilder(0x10003, 0).Item(0x100, kTag | 0x03, {'C', 0}).bytes);
    out.Add("hostile-item-header-cut", EventRecordBuilder(0x10003, 0).Raw({8, 0, 0, 0, 3, 0, 0, 0xF0}).bytes);
    out.Add("hostile-end-then-items",
            EventRecordBuilder(0x10003, 0).End().Text(kTag | 0x03, u"C:\\after-the-end").bytes);
    // Texts without their NUL or with an odd byte, numbers and an address too short.
    out.Add("hostile-short-items", EventRecordBuilder(0x10012, 0)
                                       .Text(kTag | 0x00, u"no-nul", false)
                                       .Data(kTag | 0x2E, {'a', 0, 'b'})
                                       .Data(kTag | 0x28, {1, 2})
                                       .Data(kTag | 0x2A, {10, 0, 0})
                                       .bytes);
    out.Add("hostile-short-numbers", EventRecordBuilder(0x10015, 0)
                                         .Data(kTag | 0x04, {1, 2, 3, 4})
                                         .Data(kTag | 0x01, {1})
                                         .Text(kTag | 0x03, u"")
                                         .bytes);

    const std::vector<uint8_t> process = EveryTag(0x1000D, 0);
    const std::vector<uint8_t> network = EveryTag(0x10012, 0);
    const std::vector<uint8_t> service = EveryTag(0x10016, 0);
    out.Add("list-three", Listed({{0, process}, {0, network}, {0, service}}));
    out.Add("list-null-long-failing", Listed({{1, process}, {2, network}, {4, service}, {0, {1, 2, 3}}}));
}

}  // namespace tarv_fuzz
