// Seeds of the catalog target. Texts (first byte odd, then UTF-16LE): the
// catalog the module ships, as the stand-in host serves it, and hostile
// catalogs: every field given twice, out of range, without its id or as no
// number, and texts that are no catalog or no document. Programs of the
// target's catalog writer (first byte even) that build a whole catalog, so
// that mutations keep its shape.
#include <string>

#include <tarv/autodiag/item_table.h>
#include <tarv/standins/service_host.h>

#include "seed_writer.h"

namespace tarv_fuzz {
namespace {

// A program of the target's writer: each step an operation byte, each
// attribute a byte that keeps it, each value a kind and a length byte (then
// its digits or characters), as the target reads them.
class Program {
public:
    enum Op : uint8_t { kConfig, kItemList, kItem, kError, kGroups, kGroup, kMember, kClose };

    Program& Step(Op op) { return Byte(op); }
    // An attribute with the number `text`: a digit and up to three more,
    // with a leading "-" or a trailing ".5" if need be.
    Program& Number(std::string text) {
        uint8_t flags = 0;
        if (text[0] == '-') {
            flags |= 0x10;
            text.erase(0, 1);
        }
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".5") == 0) {
            flags |= 0x20;
            text.resize(text.size() - 2);
        }
        return Byte(1).Value(text, flags);
    }
    // An attribute with a text of characters that are no number.
    Program& Text(const std::string& text) {
        Byte(1).Byte(0).Byte(static_cast<uint8_t>(text.size()));
        for (char c : text) Byte(static_cast<uint8_t>(c));
        return *this;
    }
    Program& Omitted() { return Byte(0); }
    // The configuration's value has no attribute byte.
    Program& Granularity(const std::string& digits) { return Step(kConfig).Value(digits, 0); }
    const std::vector<uint8_t>& Get() const { return bytes_; }

private:
    // The kind byte of a number starting with `digit`: not a multiple of 4,
    // `digit` modulo 10, and exactly `flags` of the sign, half and exponent bits.
    static uint8_t Kind(int digit, uint8_t flags) {
        for (int k = 0; k < 256; ++k) {
            if (k % 4 != 0 && k % 10 == digit && (k & 0x70) == flags) return static_cast<uint8_t>(k);
        }
        return 1;
    }
    Program& Value(const std::string& digits, uint8_t flags) {
        Byte(Kind(digits[0] - '0', flags)).Byte(static_cast<uint8_t>(digits.size() - 1));
        for (size_t i = 1; i < digits.size(); ++i) Byte(static_cast<uint8_t>(digits[i] - '0'));
        return *this;
    }
    Program& Byte(uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    std::vector<uint8_t> bytes_{0};  // the writer's mode
};

std::vector<uint8_t> TextSeed(const std::u16string& text) { return Prefixed(1, Utf16Le(text)); }

std::u16string Decimal(uint32_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

void Texts(SeedSink& out) {
    out.Add("text-shipped", TextSeed(standin::ServiceHost::ShippedCatalog()));
    out.Add("text-repeats-and-strays", TextSeed(
        u"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Catalog>\n"
        u"<DOvazCfg><DOvazMinGranularityTime> 12 </DOvazMinGranularityTime></DOvazCfg>\n"
        u"<DOvazCfg><DOvazMinGranularityTime>-4</DOvazMinGranularityTime></DOvazCfg>\n"
        u"<DOvazItemList DefaultDOvazTTL=\"30\"><DOvazItem ItemID=\"3\" ItemDOvazTTL=\"0\" "
        u"DovazPoolingEnable=\"TRUE\"><Error ErrorID=\"7\" Percent=\"2.5e1\" RepairActionID=\"1\" "
        u"RepairActionRetryTimes=\"-1\" RepairActionRetryInterval=\"4294967296\" BreakRecursion=\"true\" "
        u"SpecificDOvazTTL=\"5\"/><Error ErrorID=\"7\" Percent=\"1e400\"/><Error Percent=\"3\"/>"
        u"<Error ErrorID=\"1\" Percent=\"-0\"/></DOvazItem>\n"
        u"<DOvazItem ItemID=\"3\"><Error ErrorID=\"8\" Percent=\"nan\"/></DOvazItem>"
        u"<DOvazItem ItemID=\"0\"/><DOvazItem ItemID=\"" + Decimal(autodiag::kNoItem) +
        u"\"/><DOvazItem ItemID=\"-1\"/>"
        u"<DOvazItem ItemID=\"28\" ItemDOvazTTL=\"1e3\"/><DOvazItem/></DOvazItemList>\n"
        u"<DOvazItemList DefaultDOvazTTL=\"x\"/>\n"
        u"<LogicalGroups><Group GroupID=\"2\"><Item ItemID=\"3\"/><Item ItemID=\"3\"/><Item ItemID=\"99\"/>"
        u"</Group><Group GroupID=\"2\"/><Group GroupID=\"0\"><Item ItemID=\"28\"/></Group><Group>"
        u"<Item ItemID=\"1\"/></Group></LogicalGroups>\n"
        u"<HierarchyDependencies><Item ItemID=\"28\"/><Item ItemID=\"3\"/><Item ItemID=\"3\"/><Item/>"
        u"<Item ItemID=\"\"/></HierarchyDependencies>\n</Catalog>\n"));
    out.Add("text-numbers-as-they-come", TextSeed(
        u"<r><DOvazItemList DefaultDOvazTTL=\"+7\"><DOvazItem ItemID=\" 5\" ItemDOvazTTL=\"0x10\">"
        u"<Error ErrorID=\"4294967301\" Percent=\"12,7\"/><Error ErrorID=\"9\" Percent=\".5\"/>"
        u"<Error ErrorID=\"10\" Percent=\"5.\"/><Error ErrorID=\"11\" Percent=\"1e-400\"/>"
        u"<Error ErrorID=\"12\" Percent=\"1e\"/><Error ErrorID=\"13\" Percent=\"inf\"/></DOvazItem>"
        u"<DOvazItem ItemID=\"5x\"/><DOvazItem ItemID=\"&#49;&#50;\"/></DOvazItemList>"
        u"<HierarchyDependencies><Item ItemID=\"-99999999999\"/><Item ItemID=\"12\"/></HierarchyDependencies></r>"));
    out.Add("text-declared-utf8", TextSeed(
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><DOvazCfg><DOvazMinGranularityTime>5"
        u"</DOvazMinGranularityTime></DOvazCfg></r>"));
    out.Add("text-markup-of-every-kind", TextSeed(
        u"<!-- a comment --><?pi data?><r xmlns:x=\"urn:x\"><![CDATA[<DOvazCfg/>]]>"
        u"<x:DOvazItemList DefaultDOvazTTL=\"1\"/><DOvazItemList DefaultDOvazTTL=\"&amp;1\"/></r>"));
    out.Add("text-document-type", TextSeed(u"<!DOCTYPE r [<!ENTITY e \"5\">]><r><DOvazItemList>"
                                           u"<DOvazItem ItemID=\"&e;\"/></DOvazItemList></r>"));
    out.Add("text-not-well-formed", TextSeed(u"<r><DOvazItemList></r>"));
    out.Add("text-no-markup", TextSeed(u"no markup at all"));
    out.Add("text-junk-before", TextSeed(u"junk <r/>"));
    out.Add("text-root-alone", TextSeed(u"<r/>"));
    out.Add("text-byte-order-mark-alone", TextSeed(u"\xFEFF"));
    std::u16string deep = u"<r>";
    for (int i = 0; i < 200; ++i) deep += u"<LogicalGroups>";
    for (int i = 0; i < 200; ++i) deep += u"</LogicalGroups>";
    out.Add("text-deep", TextSeed(deep + u"</r>"));
}

void Programs(SeedSink& out) {
    using P = Program;
    P whole;
    whole.Granularity("10");
    whole.Step(P::kItemList).Number("60");
    whole.Step(P::kItem).Number("5").Number("60").Text("true");
    whole.Step(P::kError).Number("9").Number("40.5").Number("0").Number("3").Number("60").Text("false").Number("0");
    whole.Step(P::kError).Number("1").Number("25").Omitted().Omitted().Omitted().Omitted().Omitted();
    whole.Step(P::kItem).Number("11").Omitted().Text("true");
    whole.Step(P::kError).Number("48").Number("12.5").Omitted().Omitted().Omitted().Text("true").Number("30");
    whole.Step(P::kGroups).Step(P::kGroup).Number("1").Step(P::kMember).Number("5").Step(P::kMember).Number("11");
    whole.Step(P::kGroup).Number("3").Step(P::kMember).Number("11");
    whole.Step(P::kClose).Step(P::kClose);
    whole.Step(P::kMember).Number("5").Step(P::kMember).Number("11").Step(P::kMember).Number("4");
    out.Add("program-whole", whole.Get());

    P strays;
    strays.Granularity("0").Granularity("9999");
    strays.Step(P::kItemList).Number("-1");
    // The last item and the first number past the items among the others.
    const std::string ids[] = {"0", "1", std::to_string(autodiag::kLastItemId), std::to_string(autodiag::kNoItem),
                               "-5", "1000"};
    for (const std::string& id : ids) {
        strays.Step(P::kItem).Number(id).Number("-60").Text("TRUE");
        strays.Step(P::kError).Omitted().Number("5").Omitted().Omitted().Omitted().Omitted().Omitted();
        strays.Step(P::kError).Number("2").Text("x").Text("").Number("-1").Number("9999").Text("1").Number("-0.5");
    }
    strays.Step(P::kGroups).Step(P::kGroup).Omitted().Step(P::kMember).Number("1");
    strays.Step(P::kGroup).Number("2").Step(P::kMember).Omitted().Step(P::kMember).Number("28");
    strays.Step(P::kClose).Step(P::kClose).Step(P::kMember).Number("1").Step(P::kMember).Omitted();
    out.Add("program-strays", strays.Get());
}

}  // namespace

void WriteSeeds(SeedSink& out) {
    Texts(out);
    Programs(out);
}

}  // namespace tarv_fuzz
