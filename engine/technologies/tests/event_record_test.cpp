// The event-record decoder, linked in: records built byte by byte from the
// layout the engine writes, sound and hostile, decoded into the 72-byte
// record and released again.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tarv/standins/engine_events_control.h>
#include <tarv/standins/event_encoder.h>

#include "balanced_test.h"
#include "event_record.h"

namespace {

using standin::EventRecordBuilder;
using vebmdt::DecodeAllEvents;
using vebmdt::DecodeEventRecord;
using vebmdt::FreeDecodedRecord;
using vebmdt::ReleaseDecodedTexts;

enum class As { Text, U32, U64, IPv4, Flag };

struct Rule {
    uint32_t tag;  // low byte of 0xF00000xx
    uint32_t offset;
    As as;
};

std::u16string TextOf(const char16_t* t) { return t != nullptr ? std::u16string(t) : u"(null)"; }

// A decoded record in a block of the engine's allocator, freed with its texts.
struct Decoded {
    explicit Decoded(const std::vector<uint8_t>& bytes) : Decoded(bytes.data(), bytes.size()) {}
    Decoded(const uint8_t* bytes, size_t size)
        : record(static_cast<TarvEventRecord*>(Qcalloc(1, sizeof(TarvEventRecord), 0))) {
        // An exact copy: a read past the record's bytes is a read past the block.
        std::unique_ptr<uint8_t[]> exact(size != 0 ? new uint8_t[size] : nullptr);
        if (size != 0) std::memcpy(exact.get(), bytes, size);
        accepted = DecodeEventRecord(exact.get(), static_cast<uint32_t>(size), record);
    }
    ~Decoded() { FreeDecodedRecord(record); }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    TarvEventRecord* operator->() const { return record; }
    TarvEventRecord* record;
    bool accepted = false;
};

class DecoderTest : public vebmdt_test::BalancedTest {};

// ---- the kinds, as the record layout gives them -----------------------------------

struct KindRow {
    std::vector<uint32_t> kinds;
    uint32_t subKind;
    std::vector<Rule> rules;
    uint32_t accessFlag;  // what F40 holds before any item
};

const std::vector<KindRow>& KindTable() {
    static const std::vector<KindRow> rows = {
        {{0x10000, 0x1000F, 0x10001}, 0, {{0x04, 32, As::U64}, {0x03, 40, As::Text}}, 0},
        {{0x10002}, 10003, {{0x03, 32, As::Text}, {0x0D, 36, As::U32}, {0x00, 40, As::Text}}, 0},
        {{0x10003, 0x10004, 0x10005, 0x10007, 0x1000A, 0x1000B}, 0, {{0x03, 32, As::Text}}, 0},
        {{0x10006}, 0, {{0x03, 32, As::Text}, {0x0C, 36, As::U32}}, 0},
        {{0x10008, 0x10009, 0x10014}, 0, {{0x04, 32, As::U64}, {0x05, 40, As::U64}}, 0},
        {{0x1000C}, 0, {{0x00, 32, As::Text}, {0x03, 36, As::Text}, {0x16, 40, As::Text}}, 0},
        {{0x1000D, 0x10010},
         0,
         {{0x00, 32, As::Text}, {0x01, 40, As::U64}, {0x03, 48, As::Text}, {0x23, 52, As::Text},
          {0x24, 56, As::Text}},
         0},
        {{0x1000E}, 10001, {{0x00, 32, As::Text}, {0x03, 36, As::Text}}, 1},
        {{0x1000E}, 10018, {{0x00, 32, As::Text}, {0x03, 36, As::Text}}, 16},
        {{0x10012},
         0,
         {{0x00, 32, As::Text}, {0x28, 40, As::U32}, {0x29, 44, As::U32}, {0x2C, 48, As::U32},
          {0x2D, 52, As::U32}, {0x2A, 56, As::IPv4}, {0x2B, 60, As::IPv4}, {0x2E, 64, As::Text}},
         0},
        {{0x10015},
         0,
         {{0x03, 32, As::Text}, {0x04, 40, As::U64}, {0x00, 48, As::Text}, {0x01, 56, As::U64}},
         0},
        {{0x10016},
         0,
         {{0x32, 36, As::U32}, {0x33, 40, As::Text}, {0x34, 44, As::Flag}, {0x35, 48, As::Text},
          {0x36, 52, As::Text}, {0x37, 56, As::Text}, {0x38, 60, As::Text}, {0x39, 64, As::Text}},
         0},
        {{0x12001, 0x12002, 0x12003, 0x12004}, 0, {{0x03, 32, As::Text}, {0x00, 36, As::Text}}, 0},
    };
    return rows;
}

// Distinct values per tag, so a value landing in the wrong field shows.
std::u16string TextFor(uint32_t tag) { return u"text-" + std::u16string(1, u'A' + (tag & 0x3F)); }
uint32_t U32For(uint32_t tag) { return 0x51000000u + tag; }
uint64_t U64For(uint32_t tag) { return 0x0123456700000000ull + (uint64_t(tag) << 8) + 0x89; }
std::vector<uint8_t> AddressFor(uint32_t tag) {
    return {192, 168, static_cast<uint8_t>(tag), static_cast<uint8_t>(255 - tag)};
}
std::u16string Decimal(uint32_t v) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v != 0);
    return s;
}
std::u16string DottedFor(uint32_t tag) {
    const std::vector<uint8_t> a = AddressFor(tag);
    return Decimal(a[0]) + u"." + Decimal(a[1]) + u"." + Decimal(a[2]) + u"." + Decimal(a[3]);
}

EventRecordBuilder& AddItem(EventRecordBuilder& b, const Rule& r) {
    const uint32_t tag = 0xF0000000u | r.tag;
    switch (r.as) {
    case As::Text: return b.Text(tag, TextFor(r.tag));
    case As::U32: return b.U32(tag, U32For(r.tag));
    case As::U64: return b.U64(tag, U64For(r.tag));
    case As::IPv4: return b.Data(tag, AddressFor(r.tag));
    case As::Flag: return b.Data(tag, {1, 9, 9});
    }
    return b;
}

TEST_F(DecoderTest, EveryKindPutsEveryTagOfItsRowInItsFieldAndReleasesExactlyItsTexts) {
    for (const KindRow& row : KindTable()) {
        for (uint32_t kind : row.kinds) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " sub-kind " + std::to_string(row.subKind));
            EventRecordBuilder b(kind, row.subKind, 0x1111222233334444ull, 0x5555666677778888ull,
                                 0x01D9000000000000ull);
            // A tag of no row first, then the row's tags in reverse order.
            b.Text(0xF00000FF, u"foreign");
            for (auto it = row.rules.rbegin(); it != row.rules.rend(); ++it) AddItem(b, *it);
            const int32_t before = Blocks();
            Decoded d(b.bytes);
            ASSERT_TRUE(d.accepted);
            EXPECT_EQ(d->kind, kind);
            EXPECT_EQ(d->reserved, 0u) << "the sub-kind is not carried";
            EXPECT_EQ(d->value1, 0x1111222233334444ull);
            EXPECT_EQ(d->value2, 0x5555666677778888ull);
            EXPECT_EQ(d->time, 0x01D9000000000000ull);

            std::vector<bool> set(10, false);
            int texts = 0;
            for (const Rule& r : row.rules) {
                set[TarvEventRecord::Field(r.offset)] = true;
                switch (r.as) {
                case As::Text:
                    ++texts;
                    EXPECT_EQ(TextOf(d->Text(r.offset)), TextFor(r.tag)) << "F" << r.offset;
                    break;
                case As::IPv4:
                    ++texts;
                    EXPECT_EQ(TextOf(d->Text(r.offset)), DottedFor(r.tag)) << "F" << r.offset;
                    break;
                case As::U32: EXPECT_EQ(d->U32(r.offset), U32For(r.tag)) << "F" << r.offset; break;
                case As::U64:
                    set[TarvEventRecord::Field(r.offset) + 1] = true;
                    EXPECT_EQ(d->U64(r.offset), U64For(r.tag)) << "F" << r.offset;
                    break;
                case As::Flag: EXPECT_EQ(d->U32(r.offset), 1u) << "F" << r.offset; break;
                }
            }
            if (row.accessFlag != 0) {
                EXPECT_EQ(d->U32(40), row.accessFlag);
                set[TarvEventRecord::Field(40)] = true;
            }
            for (int f = 0; f < 10; ++f) {
                if (!set[f]) {
                    EXPECT_EQ(d->fields[f], 0u) << "F" << 32 + 4 * f << " was not given";
                }
            }
            // The record and one block per text of the row; the foreign text was not copied.
            EXPECT_EQ(Blocks() - before, 1 + texts);
            ReleaseDecodedTexts(d.record);
            EXPECT_EQ(Blocks() - before, 1);
            for (int f = 0; f < 10; ++f) {
                bool text = false;
                for (const Rule& r : row.rules) {
                    text |= TarvEventRecord::Field(r.offset) == f &&
                            (r.as == As::Text || r.as == As::IPv4);
                }
                if (text) {
                    EXPECT_EQ(d->fields[f], 0u) << "a released text stays pointed to";
                }
            }
        }
    }
}

TEST_F(DecoderTest, KindsOutsideTheTableAndSubKindsTheirKindRefusesAreRejected) {
    struct Case {
        uint32_t kind;
        uint32_t subKind;
    };
    const Case rejected[] = {{0x10011, 0},     {0x10013, 0},     {0x10017, 0},     {0x12000, 0},
                             {0x12005, 0},     {0x00000, 0},     {0x1FFFF, 0},     {0x10002, 10001},
                             {0x10002, 0},     {0x1000E, 10003}, {0x1000E, 0},     {0x20000, 0}};
    for (const Case& c : rejected) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.subKind));
        EventRecordBuilder b(c.kind, c.subKind);
        b.Text(0xF0000003, u"path").Text(0xF0000000, u"image");
        const int32_t before = Blocks();
        Decoded d(b.bytes);
        EXPECT_FALSE(d.accepted);
        EXPECT_EQ(Blocks(), before + 1) << "a rejected record keeps nothing but its block";
    }
}

// Golden bytes: the record as the engine lays it out on its 32-bit machine.
TEST_F(DecoderTest, TheDecodedNetworkRecordHasTheEnginesLayout) {
    EventRecordBuilder b(0x00030012, 7, 0xAABBCCDD00112233ull, 42, 0x01DA123456789ABCull);
    b.Text(0xF0000000, u"svc.exe")
        .U32(0xF0000028, 6)
        .U32(0xF0000029, 443)
        .U32(0xF000002C, 0xFFFFFFFF)
        .U32(0xF000002D, 0)
        .Data(0xF000002A, {192, 168, 0, 1})
        .Data(0xF000002B, {255, 255, 255, 255})
        .Text(0xF000002E, u"tcp");
    Decoded d(b.bytes);
    ASSERT_TRUE(d.accepted);
    EXPECT_EQ(d->kind, 0x00030012u) << "the kind word is copied whole, flags included";
    EXPECT_EQ(TextOf(d->Text(56)), u"192.168.0.1");
    EXPECT_EQ(TextOf(d->Text(60)), u"255.255.255.255");
    EXPECT_EQ(d->U32(48), 0xFFFFFFFFu);
#if defined(__i386__)
    const auto* raw = reinterpret_cast<const uint8_t*>(d.record);
    auto at = [raw](int offset) {
        uint32_t v;
        std::memcpy(&v, raw + offset, 4);
        return v;
    };
    EXPECT_EQ(at(0), 0x00030012u);
    EXPECT_EQ(at(4), 0u);
    EXPECT_EQ(at(8), 0x00112233u);
    EXPECT_EQ(at(12), 0xAABBCCDDu);
    EXPECT_EQ(at(16), 42u);
    EXPECT_EQ(at(24), 0x56789ABCu);
    EXPECT_EQ(at(28), 0x01DA1234u);
    EXPECT_EQ(at(40), 6u);
    EXPECT_EQ(at(44), 443u);
    EXPECT_EQ(at(32), reinterpret_cast<uintptr_t>(d->Text(32)));
    EXPECT_EQ(at(64), reinterpret_cast<uintptr_t>(d->Text(64)));
    EXPECT_EQ(at(68), 0u);
#endif
}

TEST_F(DecoderTest, WalkRules) {
    // Upper bits of the kind word are flags: the kind is the low 17 bits.
    {
        EventRecordBuilder b(0xFFFE0000u | 0x10003u, 0);
        b.Text(0xF0000003, u"C:\\a");
        Decoded d(b.bytes);
        ASSERT_TRUE(d.accepted);
        EXPECT_EQ(d->kind, 0xFFFF0003u);
        EXPECT_EQ(TextOf(d->Text(32)), u"C:\\a");
    }
    // A first item of length 0 ends the list: the header alone.
    {
        EventRecordBuilder b(0x10003, 0, 5, 6, 7);
        b.End().Text(0xF0000003, u"after the end");
        const int32_t before = Blocks();
        Decoded d(b.bytes);
        ASSERT_TRUE(d.accepted);
        EXPECT_EQ(d->value1, 5u);
        EXPECT_EQ(d->Text(32), nullptr);
        EXPECT_EQ(Blocks(), before + 1);  // the record only
    }
    // The same tag twice: the later value wins, the earlier copy is freed.
    {
        EventRecordBuilder b(0x1000C, 0);
        b.Text(0xF0000000, u"first").U32(0xF0000099, 1).Text(0xF0000000, u"second");
        const int32_t before = Blocks();
        Decoded d(b.bytes);
        ASSERT_TRUE(d.accepted);
        EXPECT_EQ(TextOf(d->Text(32)), u"second");
        EXPECT_EQ(Blocks(), before + 2);  // the record and one text
    }
    // 0x1000E has its flag before any item.
    {
        EventRecordBuilder b(0x1000E, 10018);
        Decoded d(b.bytes);
        ASSERT_TRUE(d.accepted);
        EXPECT_EQ(d->U32(40), 16u);
    }
}

TEST_F(DecoderTest, IPv4TextsComeFromTheSecondHeap) {
    struct Case {
        uint8_t bytes[4];
        const char16_t* text;
    };
    const Case cases[] = {{{192, 168, 0, 1}, u"192.168.0.1"},
                          {{255, 255, 255, 255}, u"255.255.255.255"},
                          {{0, 0, 0, 0}, u"0.0.0.0"},
                          {{10, 9, 100, 99}, u"10.9.100.99"}};
    for (const Case& c : cases) {
        const uint32_t flagged = ZUTALLOC_Test_FlaggedAllocations();
        char16_t* text = vebmdt::FormatIPv4(c.bytes);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), c.text);
        EXPECT_EQ(ZUTALLOC_Test_FlaggedAllocations(), flagged + 1) << "Qmalloc(bytes, 1)";
        Qfree(text);
    }
}

TEST_F(DecoderTest, ATextCopyWithoutMemoryLeavesItsFieldNullAndDecodingGoesOn) {
    EventRecordBuilder b(0x1000D, 0);
    b.Text(0xF0000000, u"image").U64(0xF0000001, 77).Text(0xF0000003, u"path");
    TarvEventRecord* record = static_cast<TarvEventRecord*>(Qcalloc(1, sizeof(TarvEventRecord), 0));
    ZUTALLOC_Test_FailAllocation(1);  // the first text
    ASSERT_TRUE(DecodeEventRecord(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), record));
    EXPECT_EQ(record->Text(32), nullptr);
    EXPECT_EQ(record->U64(40), 77u);
    EXPECT_EQ(TextOf(record->Text(48)), u"path");
    FreeDecodedRecord(record);
}

// ---- hostile records ------------------------------------------------------------------

// A record of several items, and where each item ends.
struct Layout {
    std::vector<uint8_t> bytes;
    std::vector<size_t> ends;  // after the header, one per item
};

Layout NetworkRecord() {
    Layout l;
    EventRecordBuilder b(0x10012, 0, 1, 2, 3);
    const auto mark = [&] { l.ends.push_back(b.bytes.size()); };
    b.Text(0xF0000000, u"proc");
    mark();
    b.U32(0xF0000028, 40);
    mark();
    b.U32(0xF0000029, 44);
    mark();
    b.Data(0xF000002A, {1, 2, 3, 4});
    mark();
    b.Text(0xF000002E, u"x");
    mark();
    l.bytes = b.bytes;
    return l;
}

TEST_F(DecoderTest, TruncatedAtEveryByteDecodesOnlyTheItemsThatFit) {
    const Layout full = NetworkRecord();
    for (size_t n = 0; n <= full.bytes.size(); ++n) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        const int32_t before = Blocks();
        {
            Decoded d(full.bytes.data(), n);
            if (n < 32) {
                EXPECT_FALSE(d.accepted);
                EXPECT_EQ(Blocks(), before + 1);  // the record's block only
                continue;
            }
            ASSERT_TRUE(d.accepted);
            EXPECT_EQ(d->value1, 1u);
            const auto fits = [&](int item) { return full.ends[item] <= n; };
            EXPECT_EQ(d->Text(32) != nullptr, fits(0));
            EXPECT_EQ(d->U32(40), fits(1) ? 40u : 0u);
            EXPECT_EQ(d->U32(44), fits(2) ? 44u : 0u);
            EXPECT_EQ(TextOf(d->Text(56)), fits(3) ? u"1.2.3.4" : u"(null)");
            EXPECT_EQ(TextOf(d->Text(64)), fits(4) ? u"x" : u"(null)");
        }
        EXPECT_EQ(Blocks(), before);
    }
}

TEST_F(DecoderTest, HostileItemsEndTheListOrAreSkippedNeverReadPastTheirBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // What F32 and F36 hold afterwards.
        std::u16string f32;
        uint32_t f36;
    };
    const auto rec = [] { return EventRecordBuilder(0x10006, 0); };  // F32 text, F36 u32 (tag 0C)
    std::vector<Case> cases;
    cases.push_back({"length past the end",
                     rec().Text(0xF0000003, u"ok").Item(1000, 0xF000000C, {1, 0, 0, 0}).bytes,
                     u"ok", 0});
    cases.push_back({"length 0xFFFFFFF4 (wraps the next offset)",
                     rec().Text(0xF0000003, u"ok").Item(0xFFFFFFF4, 0xF000000C, {1, 0, 0, 0}).bytes,
                     u"ok", 0});
    cases.push_back({"length 0xFFFFFFFF",
                     rec().Item(0xFFFFFFFF, 0xF0000003, {0x41, 0}).bytes, u"(null)", 0});
    cases.push_back({"item header cut after its length",
                     rec().Text(0xF0000003, u"ok").Raw({4, 0, 0, 0}).bytes, u"ok", 0});
    cases.push_back({"item header cut inside its tag",
                     rec().Text(0xF0000003, u"ok").Raw({4, 0, 0, 0, 0x0C, 0}).bytes, u"ok", 0});
    cases.push_back({"text without its terminator, the record's last bytes",
                     rec().U32(0xF000000C, 9).Text(0xF0000003, u"abc", false).bytes, u"abc", 9});
    cases.push_back({"odd text length: the half unit is no character",
                     rec().Item(5, 0xF0000003, {0x61, 0, 0x62, 0, 0x63}).U32(0xF000000C, 3).bytes,
                     u"ab", 3});
    cases.push_back({"a one-byte text",
                     rec().Item(1, 0xF0000003, {0x61}).U32(0xF000000C, 3).bytes, u"", 3});
    cases.push_back({"text at an odd address",
                     rec().Item(1, 0xF0000077, {0xEE}).Text(0xF0000003, u"odd").bytes, u"odd", 0});
    cases.push_back({"a 32-bit item of 2 bytes is skipped",
                     rec().U32(0xF000000C, 5).Item(2, 0xF000000C, {7, 7}).Text(0xF0000003, u"t").bytes,
                     u"t", 5});
    cases.push_back({"an item inside an item's data is data",
                     rec().Data(0xF0000003, EventRecordBuilder(0, 0).U32(0xF000000C, 66).bytes)
                         .U32(0xF000000C, 1).bytes,
                     u"", 1});
    cases.push_back({"only a header", rec().bytes, u"(null)", 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = Blocks();
        {
            Decoded d(c.bytes);
            ASSERT_TRUE(d.accepted);
            EXPECT_EQ(TextOf(d->Text(32)), c.f32);
            EXPECT_EQ(d->U32(36), c.f36);
        }
        EXPECT_EQ(Blocks(), before);
    }
}

TEST_F(DecoderTest, NumbersShorterThanTheirWidthAreSkipped) {
    EventRecordBuilder b(0x10015, 0);
    b.U64(0xF0000004, 11)
        .Item(4, 0xF0000004, {9, 9, 9, 9})        // 64-bit item of 4 bytes
        .Item(7, 0xF0000001, {1, 2, 3, 4, 5, 6, 7})  // 64-bit item of 7 bytes
        .U64(0xF0000001, 22);
    Decoded d(b.bytes);
    ASSERT_TRUE(d.accepted);
    EXPECT_EQ(d->U64(40), 11u);
    EXPECT_EQ(d->U64(56), 22u);

    EventRecordBuilder n(0x10012, 0);
    n.Item(3, 0xF000002A, {10, 0, 0}).Item(3, 0xF0000028, {1, 2, 3});
    Decoded e(n.bytes);
    ASSERT_TRUE(e.accepted);
    EXPECT_EQ(e->Text(56), nullptr) << "an address of 3 bytes";
    EXPECT_EQ(e->U32(40), 0u);
}

TEST_F(DecoderTest, ThousandsOfTinyItemsEndInOnePass) {
    EventRecordBuilder b(0x10003, 0);
    for (int i = 0; i < 10000; ++i) b.Item(1, 0xF0000050, {0});
    b.Text(0xF0000003, u"last");
    Decoded d(b.bytes);
    ASSERT_TRUE(d.accepted);
    EXPECT_EQ(TextOf(d->Text(32)), u"last");
}

// ---- all events of a sample ----------------------------------------------------------

class DecodeAllTest : public DecoderTest {
protected:
    void TearDown() override {
        for (TarvEventRecord* r : out) FreeDecodedRecord(r);
        out.clear();
        DecoderTest::TearDown();
    }
    // The sample's events, as the engine keeps them; each element's reference
    // is the list's.
    static void PutEvents(ISample* sample, const std::vector<ITarvInterface*>& elements) {
        ITarvInterface* list = VEBSTAND_NewObjectList();
        for (ITarvInterface* e : elements) {
            VEBSTAND_ListAppend(list, e);
            if (e != nullptr) e->Release();
        }
        VEBSTAND_PutObject(sample, SAMPLE_KEY_ENCODED_EVENTS, nullptr, list);
        list->Release();
    }
    static ITarvInterface* Event(const std::vector<uint8_t>& bytes) {
        return VEBSTAND_NewEventData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::vector<TarvEventRecord*> out;
};

TEST_F(DecodeAllTest, SoundRecordsInListOrderTheRestSkippedEveryBufferFreed) {
    ISample* sample = VEBSTAND_NewSample(2, true);
    ITarvInterface* failing = Event(EventRecordBuilder(0x10003, 0).Text(0xF0000003, u"f").bytes);
    VEBSTAND_ShapeEventData(failing, 46, TARV_E_FAIL);
    // Claims more than it holds: only the bytes written are decoded.
    ITarvInterface* shortRead = Event(EventRecordBuilder(0x10003, 0, 3).Text(0xF0000003, u"s").bytes);
    VEBSTAND_ShapeEventData(shortRead, 4096, 0);
    PutEvents(sample, {Event(EventRecordBuilder(0x10003, 0, 1).Text(0xF0000003, u"one").bytes),
                       Event(EventRecordBuilder(0x10011, 0).bytes),  // a kind not decoded
                       failing,
                       nullptr,
                       VEBSTAND_NewObjectList(),  // not an event: a list inside the list
                       Event({1, 2, 3}),          // no header
                       shortRead,
                       Event(EventRecordBuilder(0x1000E, 10001, 2).bytes)});
    const int32_t before = Blocks();
    ASSERT_EQ(DecodeAllEvents(sample, out), 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->value1, 1u);
    EXPECT_EQ(TextOf(out[0]->Text(32)), u"one");
    EXPECT_EQ(out[1]->value1, 3u);
    EXPECT_EQ(TextOf(out[1]->Text(32)), u"s");
    EXPECT_EQ(out[2]->value1, 2u);
    EXPECT_EQ(out[2]->U32(40), 1u);
    // Three records and two texts: no encoded buffer stayed.
    EXPECT_EQ(Blocks() - before, 5);
    sample->Release();
}

TEST_F(DecodeAllTest, NothingDecodedIsAFailureAndOutStaysAsItWas) {
    TarvEventRecord* mine = static_cast<TarvEventRecord*>(Qcalloc(1, sizeof(TarvEventRecord), 0));
    out.push_back(mine);
    struct Case {
        const char* name;
        int32_t type;
        bool store;
        bool events;
        std::vector<std::vector<uint8_t>> records;
    };
    const std::vector<Case> cases = {
        {"a type-5 sample", 5, true, true, {EventRecordBuilder(0x10003, 0).bytes}},
        {"no store", 2, false, true, {}},
        {"no events on the sample", 2, true, false, {}},
        {"an empty list", 2, true, true, {}},
        {"every record rejected", 2, true, true,
         {EventRecordBuilder(0x10013, 0).bytes, EventRecordBuilder(0x10002, 10001).bytes}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* sample = VEBSTAND_NewSample(c.type, c.store);
        if (c.events) {
            std::vector<ITarvInterface*> elements;
            for (const auto& r : c.records) elements.push_back(Event(r));
            PutEvents(sample, elements);
        }
        EXPECT_EQ(DecodeAllEvents(sample, out), TARV_E_FAIL);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], mine);
        sample->Release();
    }
}

TEST_F(DecodeAllTest, MemoryAloneIsToldApartFromRecordsRefused) {
    const std::vector<uint8_t> sound = EventRecordBuilder(0x10003, 0, 1).Text(0xF0000003, u"a").bytes;
    const std::vector<uint8_t> refused = EventRecordBuilder(0x10013, 0).bytes;
    // Allocations per record: its encoded bytes, the decoded record, its text.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> records;
        uint32_t failing;  // the allocation that fails
        TarvResult answer;
    };
    const Case cases[] = {
        {"no memory for the bytes", {sound}, 1, TARV_E_OUTOFMEMORY},
        {"no memory for the record", {sound}, 2, TARV_E_OUTOFMEMORY},
        {"no memory for its text: decoded all the same", {sound}, 3, 0},
        {"no memory for the bytes of one, the other refused", {refused, sound}, 3, TARV_E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISample* sample = VEBSTAND_NewSample(2, true);
        std::vector<ITarvInterface*> elements;
        for (const auto& r : c.records) elements.push_back(Event(r));
        PutEvents(sample, elements);
        std::vector<TarvEventRecord*> got;
        ZUTALLOC_Test_FailAllocation(c.failing);
        EXPECT_EQ(DecodeAllEvents(sample, got), c.answer);
        ZUTALLOC_Test_FailAllocation(0);
        EXPECT_EQ(got.size(), c.answer == 0 ? 1u : 0u);
        for (TarvEventRecord* rec : got) FreeDecodedRecord(rec);
        sample->Release();
    }
}

TEST_F(DecodeAllTest, EveryAllocationFailingInTurnLosesOnlyItsRecord) {
    const std::vector<uint8_t> a = EventRecordBuilder(0x10003, 0, 1).Text(0xF0000003, u"a").bytes;
    const std::vector<uint8_t> b = EventRecordBuilder(0x10003, 0, 2).Text(0xF0000003, u"b").bytes;
    // Per record: the encoded buffer, the decoded record, its text.
    struct Case {
        uint32_t k;
        std::vector<uint64_t> records;  // value1 of each record decoded
        int textless;                   // the record whose text was lost, or -1
    };
    const Case cases[] = {{1, {2}, -1}, {2, {2}, -1}, {3, {1, 2}, 0},
                          {4, {1}, -1}, {5, {1}, -1}, {6, {1, 2}, 1}, {7, {1, 2}, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("allocation " + std::to_string(c.k));
        ISample* sample = VEBSTAND_NewSample(2, true);
        PutEvents(sample, {Event(a), Event(b)});
        std::vector<TarvEventRecord*> got;
        ZUTALLOC_Test_FailAllocation(c.k);
        EXPECT_EQ(DecodeAllEvents(sample, got), 0);
        ZUTALLOC_Test_FailAllocation(0);
        ASSERT_EQ(got.size(), c.records.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]->value1, c.records[i]);
            EXPECT_EQ(got[i]->Text(32) == nullptr, static_cast<int>(i) == c.textless);
        }
        for (TarvEventRecord* rec : got) FreeDecodedRecord(rec);
        sample->Release();
    }
}

}  // namespace
