// Reads arbitrary catalogs through the stand-in's resource and XML services
// (libxml2), then asks the catalog everything the manager asks of it.
//
// The first byte chooses the text: odd, the rest of the input is the text
// itself (UTF-16 units, little-endian); even, the rest drives a writer of
// catalog-shaped XML whose elements, attributes and values (numbers or
// garbage) come from the input, so that the reading of every field is
// reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tarv/autodiag/item_table.h>
#include <tarv/sim/trace.h>
#include <tarv/standins/service_host.h>

#include "catalog.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool More() const { return p_ < end_; }
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    // A short value: a number most of the time, garbage otherwise.
    std::u16string Value() {
        const uint8_t kind = Byte();
        const uint8_t length = Byte() % 12;
        std::u16string text;
        if (kind % 4 != 0) {
            text = std::u16string(1, u"0123456789"[kind % 10]);
            if (kind & 0x10) text.insert(0, 1, u'-');
            for (uint8_t i = 0; i < length % 4; ++i) text += static_cast<char16_t>(u'0' + Byte() % 10);
            if (kind & 0x20) text += u".5";
            if (kind & 0x40) text += u"e" + std::u16string(1, static_cast<char16_t>(u'0' + Byte() % 10));
            return text;
        }
        for (uint8_t i = 0; i < length; ++i) {
            const uint8_t c = Byte();
            // Attribute text: no quote or markup, entities sometimes.
            if (c == '"' || c == '<' || c == '&') text += u"&amp;";
            else text += static_cast<char16_t>(c < 0x20 ? 0x20 + c : c);
        }
        return text;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

std::u16string Attr(Input& in, const char16_t* name) {
    if (in.Byte() % 8 == 0) return u"";  // left out
    return u" " + std::u16string(name) + u"=\"" + in.Value() + u"\"";
}

std::u16string Written(Input& in) {
    std::u16string t = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Root>";
    int open = 0;  // 1 inside the item list, 2 inside an item, 3 groups, 4 a group, 5 hierarchy
    auto close = [&] {
        static const char16_t* const kClose[] = {u"", u"</DOvazItemList>", u"</DOvazItem>",
                                                 u"</LogicalGroups>", u"</Group>",
                                                 u"</HierarchyDependencies>"};
        t += kClose[open];
        open = open == 2 ? 1 : open == 4 ? 3 : 0;
    };
    for (int n = 0; in.More() && n < 400; ++n) {
        const uint8_t op = in.Byte() % 8;
        switch (op) {
            case 0:
                while (open) close();
                t += u"<DOvazCfg><DOvazMinGranularityTime>" + in.Value() +
                     u"</DOvazMinGranularityTime></DOvazCfg>";
                break;
            case 1:
                while (open) close();
                t += u"<DOvazItemList" + Attr(in, u"DefaultDOvazTTL") + u">";
                open = 1;
                break;
            case 2:
                if (open == 2) close();
                if (open != 1) break;
                t += u"<DOvazItem" + Attr(in, u"ItemID") + Attr(in, u"ItemDOvazTTL") +
                     Attr(in, u"DovazPoolingEnable") + u">";
                open = 2;
                break;
            case 3:
                if (open != 2) break;
                t += u"<Error" + Attr(in, u"ErrorID") + Attr(in, u"Percent") +
                     Attr(in, u"RepairActionID") + Attr(in, u"RepairActionRetryTimes") +
                     Attr(in, u"RepairActionRetryInterval") + Attr(in, u"BreakRecursion") +
                     Attr(in, u"SpecificDOvazTTL") + u"/>";
                break;
            case 4:
                while (open) close();
                t += u"<LogicalGroups>";
                open = 3;
                break;
            case 5:
                if (open == 4) close();
                if (open != 3) break;
                t += u"<Group" + Attr(in, u"GroupID") + u">";
                open = 4;
                break;
            case 6:
                if (open != 4 && open != 5) {
                    while (open) close();
                    t += u"<HierarchyDependencies>";
                    open = 5;
                }
                t += u"<Item" + Attr(in, u"ItemID") + u"/>";
                break;
            default:
                if (open) close();
                break;
        }
    }
    while (open) close();
    return t + u"</Root>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::u16string text;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2) {
            text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        }
    } else {
        Input in(data + 1, size - 1);
        text = Written(in);
    }
    // One host for the whole run: it gives back everything after each input.
    static standin::ServiceHost& host = *[] {
        sim::DisableTrace();  // the simulated consumer would keep every message of the run
        auto* h = new standin::ServiceHost;
        h->OfferInterface(IResourceProvider::kIid, true);
        h->OfferInterface(IXmlService::kIid, true);
        return h;
    }();
    host.ClearCalls();
    host.SetResource(u"DovazCatalog", text);
    autodiag::CDiagnosticCatalog catalog;
    void* resources = nullptr;
    host.Host()->QueryInterface(IResourceProvider::kIid, &resources);
    const bool read = catalog.LoadText(static_cast<IResourceProvider*>(resources));
    static_cast<IResourceProvider*>(resources)->Release();
    void* parser = nullptr;
    host.Host()->QueryInterface(IXmlService::kIid, &parser);
    if (!read) {
        static_cast<IXmlService*>(parser)->Release();
        return 0;
    }
    if (catalog.Parse(static_cast<IXmlService*>(parser))) {
        if (catalog.Hierarchy().size() > autodiag::CDiagnosticCatalog::kMaxListLength) __builtin_trap();
        for (uint32_t item = 0; item <= autodiag::kNoItem + 1; ++item) {
            uint32_t group = 0;
            catalog.GroupOfItem(item, &group);
            autodiag::CatalogItem record;
            if (catalog.FindItem(item, &record)) {
                if (!autodiag::IsDiagnosticItem(item)) __builtin_trap();  // only items are kept
                for (const autodiag::CatalogError& e : record.errors) {
                    double percent = 0;
                    if (!catalog.PercentOf(item, e.errorId, &percent)) __builtin_trap();
                }
            }
            double percent = -1;
            if (catalog.PercentOf(item, 1, &percent) && percent != 0.0) __builtin_trap();
        }
        std::vector<uint32_t> members;
        for (uint32_t group = 0; group < 10; ++group) catalog.GroupItems(group, &members);
        for (uint32_t id : catalog.Hierarchy()) {
            if (!autodiag::IsDiagnosticItem(id)) __builtin_trap();
        }
    }
    if (!host.Unbalanced().empty()) __builtin_trap();
    return 0;
}
