#include "event_record.h"

#include <cstring>

namespace vebmdt {

namespace {

enum class As : uint8_t { Text, U32, U64, IPv4, Flag };

struct TagRule {
    uint32_t tag;
    uint32_t offset;  // F32 ... F68
    As as;
};

enum class Condition : uint8_t { None, SubKind10003, SubKind10001Or10018 };

struct KindRow {
    Condition condition;
    const TagRule* rules;
    uint32_t count;
};

#define ROW(condition, ...)                                    \
    [] {                                                       \
        static constexpr TagRule rules[] = {__VA_ARGS__};      \
        return KindRow{condition, rules, sizeof rules / sizeof rules[0]}; \
    }()

const KindRow* RowOf(uint32_t kind) {
    using C = Condition;
    static const KindRow kHandle = ROW(C::None, {0xF0000004, 32, As::U64}, {0xF0000003, 40, As::Text});
    static const KindRow kPair = ROW(C::SubKind10003, {0xF0000003, 32, As::Text},
                                     {0xF000000D, 36, As::U32}, {0xF0000000, 40, As::Text});
    static const KindRow kPath = ROW(C::None, {0xF0000003, 32, As::Text});
    static const KindRow kPathValue = ROW(C::None, {0xF0000003, 32, As::Text}, {0xF000000C, 36, As::U32});
    static const KindRow kTwoValues = ROW(C::None, {0xF0000004, 32, As::U64}, {0xF0000005, 40, As::U64});
    static const KindRow kThreeTexts = ROW(C::None, {0xF0000000, 32, As::Text},
                                           {0xF0000003, 36, As::Text}, {0xF0000016, 40, As::Text});
    static const KindRow kProcess = ROW(C::None, {0xF0000000, 32, As::Text}, {0xF0000001, 40, As::U64},
                                        {0xF0000003, 48, As::Text}, {0xF0000023, 52, As::Text},
                                        {0xF0000024, 56, As::Text});
    static const KindRow kAccess = ROW(C::SubKind10001Or10018, {0xF0000000, 32, As::Text},
                                       {0xF0000003, 36, As::Text});
    static const KindRow kNetwork = ROW(C::None, {0xF0000000, 32, As::Text}, {0xF0000028, 40, As::U32},
                                        {0xF0000029, 44, As::U32}, {0xF000002C, 48, As::U32},
                                        {0xF000002D, 52, As::U32}, {0xF000002A, 56, As::IPv4},
                                        {0xF000002B, 60, As::IPv4}, {0xF000002E, 64, As::Text});
    static const KindRow kTwoHandles = ROW(C::None, {0xF0000003, 32, As::Text}, {0xF0000004, 40, As::U64},
                                           {0xF0000000, 48, As::Text}, {0xF0000001, 56, As::U64});
    static const KindRow kService = ROW(C::None, {0xF0000032, 36, As::U32}, {0xF0000033, 40, As::Text},
                                        {0xF0000034, 44, As::Flag}, {0xF0000035, 48, As::Text},
                                        {0xF0000036, 52, As::Text}, {0xF0000037, 56, As::Text},
                                        {0xF0000038, 60, As::Text}, {0xF0000039, 64, As::Text});
    static const KindRow kTwoTexts = ROW(C::None, {0xF0000003, 32, As::Text}, {0xF0000000, 36, As::Text});

    switch (kind) {
    case 0x10000: case 0x1000F: case 0x10001: return &kHandle;
    case 0x10002: return &kPair;
    case 0x10003: case 0x10004: case 0x10005: case 0x10007: case 0x1000A: case 0x1000B: return &kPath;
    case 0x10006: return &kPathValue;
    case 0x10008: case 0x10009: case 0x10014: return &kTwoValues;
    case 0x1000C: return &kThreeTexts;
    case 0x1000D: case 0x10010: return &kProcess;
    case 0x1000E: return &kAccess;
    case 0x10012: return &kNetwork;
    case 0x10015: return &kTwoHandles;
    case 0x10016: return &kService;
    case 0x12001: case 0x12002: case 0x12003: case 0x12004: return &kTwoTexts;
    default: return nullptr;
    }
}
#undef ROW

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t ReadU64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A NUL-terminated copy of the text in `bytes` bytes of item data: up to its
// first NUL, never past the item (a trailing odd byte is no unit).
char16_t* CopyText(const uint8_t* data, uint32_t bytes) {
    const uint32_t units = bytes / 2;
    uint32_t n = 0;
    while (n < units && (data[2 * n] | data[2 * n + 1]) != 0) ++n;
    auto* copy = static_cast<char16_t*>(Qmalloc((static_cast<size_t>(n) + 1) * 2, 0));
    if (copy != nullptr) {
        std::memcpy(copy, data, static_cast<size_t>(n) * 2);
        copy[n] = 0;
    }
    return copy;
}

void FreeIfText(TarvEventRecord* record, uint32_t offset) {
    if (char16_t* text = record->Text(offset)) {
        record->SetText(offset, nullptr);
        Qfree(text);
    }
}

void SetText(TarvEventRecord* out, uint32_t offset, char16_t* text) {
    FreeIfText(out, offset);
    out->SetText(offset, text);
}

}  // namespace

char16_t* FormatIPv4(const uint8_t bytes[4]) {
    char16_t text[16];
    uint32_t n = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) text[n++] = u'.';
        const uint32_t v = bytes[part];
        if (v >= 100) text[n++] = static_cast<char16_t>(u'0' + v / 100);
        if (v >= 10) text[n++] = static_cast<char16_t>(u'0' + v / 10 % 10);
        text[n++] = static_cast<char16_t>(u'0' + v % 10);
    }
    text[n++] = 0;
    auto* copy = static_cast<char16_t*>(Qmalloc(n * 2, 1));
    if (copy != nullptr) std::memcpy(copy, text, n * 2);
    return copy;
}

bool DecodeEventRecord(const void* bytes, uint32_t size, TarvEventRecord* out) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (b == nullptr || out == nullptr || size < kEncodedHeaderBytes) {
        return false;
    }
    const uint32_t kindWord = ReadU32(b);
    const uint32_t subKind = ReadU32(b + 4);
    const KindRow* row = RowOf(kindWord & kEventKindMask);
    if (row == nullptr) {
        return false;
    }
    uint32_t accessFlag = 0;
    if (row->condition == Condition::SubKind10003 && subKind != 10003) {
        return false;
    }
    if (row->condition == Condition::SubKind10001Or10018) {
        if (subKind == 10001) {
            accessFlag = 1;
        } else if (subKind == 10018) {
            accessFlag = 16;
        } else {
            return false;
        }
    }
    out->kind = kindWord;
    out->reserved = 0;
    out->value1 = ReadU64(b + 8);
    out->value2 = ReadU64(b + 16);
    out->time = ReadU64(b + 24);
    if (accessFlag != 0) {
        out->SetU32(40, out->U32(40) | accessFlag);
    }

    // Each step moves forward by at least one item header, so the walk ends
    // after at most size / 12 items.
    uint32_t p = kEncodedHeaderBytes;
    while (size - p >= kEncodedItemHeaderBytes) {
        const uint32_t length = ReadU32(b + p);
        const uint32_t tag = ReadU32(b + p + 4);
        if (length == 0 || length > size - p - kEncodedItemHeaderBytes) {
            break;
        }
        const uint8_t* data = b + p + kEncodedItemHeaderBytes;
        for (uint32_t i = 0; i < row->count; ++i) {
            const TagRule& rule = row->rules[i];
            if (rule.tag != tag) continue;
            switch (rule.as) {
            case As::Text:
                SetText(out, rule.offset, CopyText(data, length));
                break;
            case As::IPv4:
                if (length >= 4) SetText(out, rule.offset, FormatIPv4(data));
                break;
            case As::U32:
                if (length >= 4) out->SetU32(rule.offset, ReadU32(data));
                break;
            case As::U64:
                if (length >= 8) out->SetU64(rule.offset, ReadU64(data));
                break;
            case As::Flag:
                out->SetU32(rule.offset, data[0] == 1 ? 1 : 0);
                break;
            }
        }
        p += kEncodedItemHeaderBytes + length;
    }
    return true;
}

void ReleaseDecodedTexts(TarvEventRecord* record) {
    const KindRow* row = record != nullptr ? RowOf(record->kind & kEventKindMask) : nullptr;
    if (row == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < row->count; ++i) {
        const TagRule& rule = row->rules[i];
        if (rule.as == As::Text || rule.as == As::IPv4) {
            FreeIfText(record, rule.offset);
        }
    }
}

void FreeDecodedRecord(TarvEventRecord* record) {
    if (record != nullptr) {
        ReleaseDecodedTexts(record);
        Qfree(record);
    }
}

TarvResult DecodeAllEvents(ISample* sample, std::vector<TarvEventRecord*>& out) {
    if (sample == nullptr || sample->GetType() != 2) {
        return TARV_E_FAIL;
    }
    TarvPtr<ISampleStore> store(sample->GetStore());
    if (!store) {
        return TARV_E_FAIL;
    }
    TarvSampleValue value{};
    if (store->GetValue(&SAMPLE_KEY_ENCODED_EVENTS, &value) < 0) {
        return TARV_E_FAIL;
    }
    TarvPtr<ITarvInterface> held(value.object);
    if (value.kind != kSampleValueObject || !held) {
        return TARV_E_FAIL;
    }
    // A list's QueryInterface answers nothing: the value is the list itself.
    auto* list = static_cast<IList<ITarvInterface*>*>(held.Get());

    TarvResult result = TARV_E_FAIL;
    // Why the records not appended were not: their bytes, or memory.
    bool refused = false;
    bool noMemory = false;
    ReleaseListIterator<ITarvInterface*> it(list->Begin());
    for (; it.Get() != nullptr && !it->IsEnd(); it->Next()) {
        ITarvInterface** element = it->Get();
        TarvPtr<IEventData> event = TarvQuery<IEventData>(element != nullptr ? *element : nullptr);
        const uint32_t size = event ? event->GetSize() : 0;
        if (size < kEncodedHeaderBytes) {  // no event, or no header: rejected unread
            refused = true;
            continue;
        }
        void* bytes = Qmalloc(size, 0);
        if (bytes == nullptr) {
            noMemory = true;
            continue;
        }
        uint32_t got = size;
        if (event->GetData(bytes, &got) < 0) {
            refused = true;
        } else if (auto* record = static_cast<TarvEventRecord*>(Qcalloc(1, sizeof(TarvEventRecord), 0))) {
            // Only the bytes the object really wrote are decoded.
            if (!DecodeEventRecord(bytes, got < size ? got : size, record)) {
                refused = true;
            } else {
                try {
                    out.push_back(record);
                    result = 0;
                    record = nullptr;
                } catch (...) {
                    noMemory = true;
                }
            }
            FreeDecodedRecord(record);
        } else {
            noMemory = true;
        }
        Qfree(bytes);
    }
    if (result < 0 && noMemory && !refused) {
        result = TARV_E_OUTOFMEMORY;
    }
    return result;
}

}  // namespace vebmdt
