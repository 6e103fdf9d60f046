#include "catalog.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "items.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0x61A8FE6B, 0x3F1F, 0x42CC,
                                     {0x8B, 0xA5, 0xFB, 0x8B, 0x7B, 0xF4, 0x13, 0x54}};

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A parser object released on every path.
struct ParserHold {
    IXmlService* parser;
    ~ParserHold() { parser->Release(); }
};
struct ListHold {
    IXmlNodeList* list = nullptr;
    ~ListHold() {
        if (list != nullptr) list->Release();
    }
};

bool AttributeText(IXmlElement* element, const char16_t* name, std::u16string* out) {
    IXmlAttribute* attribute = nullptr;
    if (!element->Attribute(name, &attribute) || attribute == nullptr) {
        return false;
    }
    struct Hold {
        IXmlAttribute* a;
        ~Hold() { a->Release(); }
    } hold{attribute};
    const char16_t* text = attribute->Text();
    if (text == nullptr) {
        return false;
    }
    *out = text;
    return true;
}

template <class T, class Convert>
void ReadAttribute(IXmlElement* element, const char16_t* name, T* out, Convert convert) {
    std::u16string text;
    if (AttributeText(element, name, &text)) {
        *out = convert(text);
    }
}

// A diagnostic item id from the catalog; any other number is no item.
bool ItemIdAttribute(IXmlElement* element, uint32_t* out) {
    std::u16string text;
    if (!AttributeText(element, u"ItemID", &text)) {
        TraceInfo(kTraceSource, 1, u"catalog entry without ItemID skipped");
        return false;
    }
    const int32_t id = CatalogInteger(text);
    if (!IsDiagnosticItem(static_cast<uint32_t>(id)) || id < 0) {
        TraceInfo(kTraceSource, 2, u"catalog entry with item id out of range skipped", id);
        return false;
    }
    *out = static_cast<uint32_t>(id);
    return true;
}

// The elements on a path below element, in order; f(child) for each.
template <class F>
void ForEach(IXmlElement* element, const char16_t* path, F f) {
    ListHold hold;
    if (!element->SelectNodes(path, &hold.list) || hold.list == nullptr) {
        return;
    }
    const uint32_t count = hold.list->Count();
    for (uint32_t i = 0; i < count; ++i) {
        IXmlElement* child = hold.list->Item(i);
        if (child == nullptr) {
            break;  // a list whose count outruns its items ends here
        }
        f(child);
    }
}

void AppendCapped(std::vector<uint32_t>* list, uint32_t id) {
    if (list->size() >= CDiagnosticCatalog::kMaxListLength) {
        TraceInfo(kTraceSource, 3, u"catalog list longer than 65535 entries cut", id);
        return;
    }
    list->push_back(id);
}

}  // namespace

// ---- value conversions ----------------------------------------------------------

int32_t CatalogInteger(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i++] == u'-';
    }
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) {
        return static_cast<int32_t>(-value);
    }
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

double CatalogDecimal(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    std::string number;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') number += '-';
        ++i;
    }
    // The decimal exponent of the first significant digit, for out-of-range
    // results: positive means too large.
    int64_t magnitude = 0;
    bool significant = false;
    bool digits = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        number += static_cast<char>(text[i]);
        digits = true;
        significant = significant || text[i] != u'0';
        if (significant) ++magnitude;
    }
    if (i < text.size() && text[i] == u'.') {
        number += '.';
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            number += static_cast<char>(text[i]);
            digits = true;
            if (!significant && text[i] == u'0') --magnitude;
            significant = significant || text[i] != u'0';
        }
    }
    if (!digits) {
        return 0.0;
    }
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) {
            negativeExponent = text[j++] == u'-';
        }
        if (j < text.size() && IsDigit(text[j])) {  // an exponent needs a digit
            number += negativeExponent ? "e-" : "e";
            int64_t exponent = 0;
            for (; j < text.size() && IsDigit(text[j]); ++j) {
                number += static_cast<char>(text[j]);
                exponent = std::min<int64_t>(exponent * 10 + (text[j] - u'0'), 1000000);
            }
            magnitude += negativeExponent ? -exponent : exponent;
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // As strtod: too large gives infinity, too small zero, both signed.
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return number[0] == '-' ? -value : value;
    }
    return result.ec == std::errc() ? value : 0.0;
}

bool CatalogBool(std::u16string_view text) { return text == u"true"; }

// ---- loading ------------------------------------------------------------------------

bool CDiagnosticCatalog::LoadText(IResourceProvider* provider) {
    text_.clear();
    if (provider == nullptr) {
        TraceError(kTraceSource, 10, u"catalog: no resource provider");
        return false;
    }
    IResource* resource = nullptr;
    const TarvResult found = provider->GetResource(u"DovazCatalog", &resource);
    if (found != 0 || resource == nullptr) {
        TraceError(kTraceSource, 11, u"catalog: GetResource failed", found);
        return false;
    }
    IResourceStream* stream = nullptr;
    const TarvResult opened = resource->Open(1, &stream, 1);
    if (opened != 0 || stream == nullptr) {
        TraceError(kTraceSource, 12, u"catalog: Open failed", opened);
        return false;
    }
    struct CloseHold {
        IResourceStream* s;
        ~CloseHold() { s->Close(1); }
    } close{stream};
    const uint32_t length = stream->Length();
    // n + 1 units of two bytes must fit 32 bits, as the allocator's size does.
    if (length >= UINT32_MAX / 2) {
        TraceError(kTraceSource, 13, u"catalog: text too long", length);
        return false;
    }
    try {
        text_.assign(static_cast<size_t>(length) + 1, 0);
    } catch (...) {
        TraceError(kTraceSource, 14, u"catalog: no memory for the text", length);
        return false;
    }
    uint32_t read = length;
    const TarvResult result = stream->Read(text_.data(), &read);
    text_[length] = 0;  // the stream wrote at most length units
    if (result != 0) {
        TraceError(kTraceSource, 15, u"catalog: Read failed", result);
        text_.clear();
        return false;
    }
    return true;
}

bool CDiagnosticCatalog::Parse(IXmlService* parser) {
    // The text goes with this call, whatever its outcome.
    std::vector<char16_t> text = std::move(text_);
    text_ = {};
    if (parser == nullptr) {
        TraceError(kTraceSource, 20, u"catalog: no XML service");
        return false;
    }
    ParserHold hold{parser};
    size_t start = 0;
    while (start < text.size() && text[start] != 0 && text[start] != u'<') ++start;
    if (start >= text.size() || text[start] != u'<') {
        TraceError(kTraceSource, 21, u"catalog: the text has no element");
        return false;
    }
    if (!parser->Parse(text.data() + start)) {
        TraceError(kTraceSource, 22, u"catalog: the text is not a well-formed document");
        return false;
    }
    IXmlDocument* document = parser->Document();
    IXmlElement* root = document != nullptr ? document->Root() : nullptr;
    if (root == nullptr) {
        TraceError(kTraceSource, 23, u"catalog: the parser gave no document root");
        return false;
    }
    Clear();
    return Fill(root);
}

bool CDiagnosticCatalog::Fill(IXmlElement* root) {
    IXmlElement* element = nullptr;
    if (root->SelectNode(u"DOvazCfg/DOvazMinGranularityTime", &element) && element != nullptr) {
        int32_t value = 0;
        if (element->ReadValue(&value)) minGranularityTime_ = value;
    }
    element = nullptr;
    if (root->SelectNode(u"DOvazItemList", &element) && element != nullptr) {
        ReadAttribute(element, u"DefaultDOvazTTL", &defaultTtl_, CatalogInteger);
    }

    ForEach(root, u"DOvazItemList/DOvazItem", [&](IXmlElement* node) {
        uint32_t id = 0;
        if (!ItemIdAttribute(node, &id)) return;
        CatalogItem item;
        ReadAttribute(node, u"ItemDOvazTTL", &item.ttl, CatalogInteger);
        ReadAttribute(node, u"DovazPoolingEnable", &item.polling, CatalogBool);
        IXmlElement* children = node->Node();
        if (children != nullptr) {
            ForEach(children, u"Error", [&](IXmlElement* e) {
                std::u16string text;
                if (!AttributeText(e, u"ErrorID", &text)) {
                    TraceInfo(kTraceSource, 4, u"catalog error without ErrorID skipped", id);
                    return;
                }
                CatalogError error;
                error.errorId = CatalogInteger(text);
                ReadAttribute(e, u"Percent", &error.percent, CatalogDecimal);
                ReadAttribute(e, u"RepairActionID", &error.repairActionId, CatalogInteger);
                ReadAttribute(e, u"RepairActionRetryTimes", &error.repairRetryTimes, CatalogInteger);
                ReadAttribute(e, u"RepairActionRetryInterval", &error.repairRetryInterval,
                              CatalogInteger);
                ReadAttribute(e, u"BreakRecursion", &error.breakRecursion, CatalogBool);
                ReadAttribute(e, u"SpecificDOvazTTL", &error.ttl, CatalogInteger);
                item.errors.push_back(error);
            });
        }
        items_[id] = std::move(item);  // a later record of the id replaces the earlier
    });

    ForEach(root, u"LogicalGroups/Group", [&](IXmlElement* node) {
        std::u16string text;
        if (!AttributeText(node, u"GroupID", &text)) {
            TraceInfo(kTraceSource, 5, u"catalog group without GroupID skipped");
            return;
        }
        const uint32_t groupId = static_cast<uint32_t>(CatalogInteger(text));
        std::vector<uint32_t> members;
        if (IXmlElement* children = node->Node()) {
            ForEach(children, u"Item", [&](IXmlElement* member) {
                uint32_t id = 0;
                if (ItemIdAttribute(member, &id)) AppendCapped(&members, id);
            });
        }
        groups_[groupId] = std::move(members);
    });

    ForEach(root, u"HierarchyDependencies/Item", [&](IXmlElement* node) {
        uint32_t id = 0;
        if (ItemIdAttribute(node, &id)) AppendCapped(&hierarchy_, id);
    });
    return true;
}

// ---- queries ----------------------------------------------------------------------

bool CDiagnosticCatalog::GroupItems(uint32_t groupId, std::vector<uint32_t>* out) const {
    const std::vector<uint32_t>* members = Group(groupId);
    if (members == nullptr) {
        return false;
    }
    out->insert(out->end(), members->begin(), members->end());
    return true;
}

const std::vector<uint32_t>* CDiagnosticCatalog::Group(uint32_t groupId) const {
    auto it = groups_.find(groupId);
    return it == groups_.end() ? nullptr : &it->second;
}

bool CDiagnosticCatalog::GroupOfItem(uint32_t itemId, uint32_t* groupId) const {
    for (const auto& [id, members] : groups_) {
        for (uint32_t member : members) {
            if (member == itemId) {
                *groupId = id;
                return true;
            }
        }
    }
    return false;
}

bool CDiagnosticCatalog::PercentOf(uint32_t itemId, int32_t errorId, double* out) const {
    bool found = false;
    auto it = items_.find(itemId);
    if (it != items_.end()) {
        for (const CatalogError& error : it->second.errors) {
            if (error.errorId == errorId) {
                *out = error.percent;
                found = true;
            }
        }
    }
    if (errorId == 1) {
        *out = 0.0;
        found = true;
    }
    return found;
}

bool CDiagnosticCatalog::FindItem(uint32_t itemId, CatalogItem* out) const {
    auto it = items_.find(itemId);
    if (it == items_.end()) {
        return false;
    }
    if (out != nullptr) {
        *out = it->second;
    }
    return true;
}

void CDiagnosticCatalog::Clear() {
    minGranularityTime_ = 0;
    defaultTtl_ = 0;
    items_.clear();
    groups_.clear();
    hierarchy_.clear();
}

}  // namespace autodiag
