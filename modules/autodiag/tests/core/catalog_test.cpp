// The catalog: its value conversions, its reading through the host's
// resource and XML services (the machine's real parser) and its queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>

#include <tarv/autodiag/item_table.h>
#include <tarv/standins/service_host.h>

#include "catalog.h"
#include "core_fixture.h"

namespace autodiag {
namespace {

using autodiag_test::CatalogRows;
using autodiag_test::CatalogText;

TEST(CatalogValues, IntegersDecimalsAndBooleansAsTheCatalogReadsThem) {
    struct Integer {
        std::u16string text;
        int32_t value;
    };
    for (const Integer& c : std::vector<Integer>{{u" -12abc", -12}, {u"abc", 0}, {u"+7", 7},
                                                 {u"", 0}, {u"\t\n 42", 42}, {u"- 5", 0},
                                                 {u"99999999999", INT32_MAX},
                                                 {u"-99999999999", INT32_MIN},
                                                 {u"2147483647", INT32_MAX},
                                                 {u"-2147483648", INT32_MIN}, {u"1.9", 1}}) {
        EXPECT_EQ(CatalogInteger(c.text), c.value) << std::string(c.text.begin(), c.text.end());
    }
    struct Decimal {
        std::u16string text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Decimal& c : std::vector<Decimal>{
             {u"1.5e1", 15.0}, {u" 12.5", 12.5}, {u"-0.25", -0.25}, {u".5", 0.5}, {u"3.", 3.0},
             {u"10.0%", 10.0}, {u"2e", 2.0}, {u"2e+", 2.0}, {u"1e-2", 0.01}, {u"abc", 0.0},
             {u".", 0.0}, {u"-", 0.0}, {u"1e400", inf}, {u"-1e400", -inf}, {u"1e-400", 0.0},
             {u"0.000e999999999999", 0.0}, {u"12,5", 12.0}}) {
        EXPECT_EQ(CatalogDecimal(c.text), c.value) << std::string(c.text.begin(), c.text.end());
    }
    for (const char16_t* t : {u"True", u"TRUE", u"1", u" true", u"true ", u"yes", u""}) {
        EXPECT_FALSE(CatalogBool(t)) << std::string(t, t + std::char_traits<char16_t>::length(t));
    }
    EXPECT_TRUE(CatalogBool(u"true"));
}

TEST(CatalogValues, DecimalsDoNotDependOnTheLocale) {
    // Where the machine has a locale with a decimal comma, it is in force here.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "German");
    EXPECT_EQ(CatalogDecimal(u"12.5"), 12.5);
    EXPECT_EQ(CatalogDecimal(u"12,5"), 12.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// A catalog read through the stand-in's services.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.OfferInterface(IResourceProvider::kIid, true);
        host.OfferInterface(IXmlService::kIid, true);
    }
    void TearDown() override {
        EXPECT_TRUE(host.Unbalanced().empty()) << ::testing::PrintToString(host.Unbalanced());
    }
    bool Load(const std::u16string& text) {
        host.SetResource(u"DovazCatalog", text);
        void* resources = nullptr;
        if (host.Host()->QueryInterface(IResourceProvider::kIid, &resources) < 0) return false;
        const bool read = catalog.LoadText(static_cast<IResourceProvider*>(resources));
        static_cast<IResourceProvider*>(resources)->Release();
        if (!read) return false;
        void* parser = nullptr;
        if (host.Host()->QueryInterface(IXmlService::kIid, &parser) < 0) parser = nullptr;
        return catalog.Parse(static_cast<IXmlService*>(parser));
    }
    size_t CallsOf(const std::string& call) {
        size_t n = 0;
        for (const std::string& c : host.Calls()) n += c.rfind(call, 0) == 0;
        return n;
    }

    standin::ServiceHost host;
    CDiagnosticCatalog catalog;
};

// Besides its items, entries without an id, with the first id past the
// items and with a negative one.
const std::u16string kFull =
    u"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
    u"<AnyRootName>\n"
    u" <DOvazCfg><DOvazMinGranularityTime>15</DOvazMinGranularityTime></DOvazCfg>\n"
    u" <DOvazItemList DefaultDOvazTTL=\"90\">\n"
    u"  <DOvazItem ItemID=\"5\" ItemDOvazTTL=\"61\" DovazPoolingEnable=\"true\">\n"
    u"   <Error ErrorID=\"9\" Percent=\"10.0\" RepairActionID=\"3\" RepairActionRetryTimes=\"4\"\n"
    u"          RepairActionRetryInterval=\"5\" BreakRecursion=\"true\" SpecificDOvazTTL=\"6\"/>\n"
    u"   <Error ErrorID=\"9\" Percent=\"25\"/>\n"
    u"   <Error ErrorID=\"1\" Percent=\"30\"/>\n"
    u"  </DOvazItem>\n"
    u"  <DOvazItem ItemID=\"11\" DovazPoolingEnable=\"TRUE\"><Error ErrorID=\"21\"/></DOvazItem>\n"
    u"  <DOvazItem ItemID=\"11\" ItemDOvazTTL=\"7\"><Error ErrorID=\"48\" Percent=\"1e1\"/></DOvazItem>\n"
    u"  <DOvazItem ItemDOvazTTL=\"1\"/><DOvazItem ItemID=\"" + autodiag_test::Wide(std::to_string(kNoItem)) +
    u"\"/><DOvazItem ItemID=\"-3\"/>\n"
    u" </DOvazItemList>\n"
    u" <LogicalGroups>\n"
    u"  <Group GroupID=\"8\"><Item ItemID=\"11\"/><Item ItemID=\"12\"/></Group>\n"
    u"  <Group GroupID=\"3\"><Item ItemID=\"11\"/></Group>\n"
    u"  <Group GroupID=\"1\"><Item ItemID=\"5\"/><Item ItemID=\"21\"/></Group>\n"
    u"  <Group GroupID=\"1\"><Item ItemID=\"21\"/><Item ItemID=\"5\"/><Item ItemID=\"0\"/></Group>\n"
    u"  <Group><Item ItemID=\"4\"/></Group>\n"
    u" </LogicalGroups>\n"
    u" <HierarchyDependencies><Item ItemID=\"5\"/><Item ItemID=\"11\"/><Item ItemID=\"5\"/>"
    u"<Item/><Item ItemID=\"28\"/></HierarchyDependencies>\n"
    u"</AnyRootName>\n";

TEST_F(CatalogTest, AFullCatalogFillsEveryField) {
    ASSERT_TRUE(Load(kFull));
    EXPECT_EQ(catalog.MinGranularityTime(), 15);
    EXPECT_EQ(catalog.DefaultTtl(), 90);
    EXPECT_EQ(catalog.Hierarchy(), (std::vector<uint32_t>{5, 11, 5, 28})) << "repeats kept";
    CatalogItem item;
    ASSERT_TRUE(catalog.FindItem(5, &item));
    EXPECT_EQ(item.ttl, 61);
    EXPECT_TRUE(item.polling);
    ASSERT_EQ(item.errors.size(), 3u);
    const CatalogError& e = item.errors[0];
    EXPECT_EQ(e.errorId, 9);
    EXPECT_EQ(e.percent, 10.0);
    EXPECT_EQ(e.repairActionId, 3);
    EXPECT_EQ(e.repairRetryTimes, 4);
    EXPECT_EQ(e.repairRetryInterval, 5);
    EXPECT_TRUE(e.breakRecursion);
    EXPECT_EQ(e.ttl, 6);
    ASSERT_TRUE(catalog.FindItem(11, &item));
    EXPECT_EQ(item.ttl, 7) << "a later record of the id replaces the earlier";
    ASSERT_EQ(item.errors.size(), 1u);
    EXPECT_EQ(item.errors[0].errorId, 48);
    EXPECT_EQ(catalog.ItemCount(), 2u) << "no id, the first id past the items and -3 are no items";
    std::vector<uint32_t> members{99};
    EXPECT_TRUE(catalog.GroupItems(1, &members));
    EXPECT_EQ(members, (std::vector<uint32_t>{99, 21, 5})) << "appended; the later group 1 wins";
    EXPECT_FALSE(catalog.GroupItems(2, &members));
    EXPECT_EQ(members.size(), 3u);
    EXPECT_EQ(catalog.GroupCount(), 3u) << "a group without its id is skipped";
}

TEST_F(CatalogTest, PercentsAndGroupsAnswerAsTheirRulesSay) {
    ASSERT_TRUE(Load(kFull));
    double percent = -1.0;
    EXPECT_TRUE(catalog.PercentOf(5, 9, &percent));
    EXPECT_EQ(percent, 25.0) << "the last matching record";
    EXPECT_TRUE(catalog.PercentOf(5, 1, &percent));
    EXPECT_EQ(percent, 0.0) << "error 1 weighs nothing, whatever is listed";
    EXPECT_TRUE(catalog.PercentOf(4, 1, &percent)) << "also for an item not in the catalog";
    percent = -1.0;
    EXPECT_FALSE(catalog.PercentOf(5, 10, &percent));
    EXPECT_FALSE(catalog.PercentOf(6, 9, &percent));
    EXPECT_EQ(percent, -1.0);
    EXPECT_TRUE(catalog.PercentOf(11, 48, &percent));
    EXPECT_EQ(percent, 10.0);
    uint32_t group = 0;
    EXPECT_TRUE(catalog.GroupOfItem(11, &group));
    EXPECT_EQ(group, 3u) << "the smallest group that lists it";
    group = 77;
    EXPECT_FALSE(catalog.GroupOfItem(6, &group));
    EXPECT_EQ(group, 77u);
}

TEST_F(CatalogTest, MissingPartsTakeTheirDefaultsAndNeverFail) {
    struct Case {
        const char* what;
        std::u16string text;
        int32_t granularity;
        int32_t ttl;
        size_t items;
        size_t hierarchy;
    };
    const Case cases[] = {
        {"a root alone", u"<r/>", 0, 0, 0, 0},
        {"no configuration", u"<r><DOvazItemList DefaultDOvazTTL='5'/></r>", 0, 5, 0, 0},
        {"a granularity that is no number", u"<r><DOvazCfg><DOvazMinGranularityTime>x"
                                            u"</DOvazMinGranularityTime></DOvazCfg></r>", 0, 0, 0, 0},
        {"an error without percent", u"<r><DOvazItemList><DOvazItem ItemID='5'><Error ErrorID='9'/>"
                                     u"</DOvazItem></DOvazItemList></r>", 0, 0, 1, 0},
        {"an error without id", u"<r><DOvazItemList><DOvazItem ItemID='5'><Error Percent='9'/>"
                                u"</DOvazItem></DOvazItemList></r>", 0, 0, 1, 0},
        {"garbage numbers", u"<r><DOvazItemList DefaultDOvazTTL='-99999999999'><DOvazItem ItemID='5x'/>"
                            u"</DOvazItemList><HierarchyDependencies><Item ItemID=' 5'/>"
                            u"<Item ItemID='4294967301'/></HierarchyDependencies></r>",
         0, INT32_MIN, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Load(c.text));
        EXPECT_EQ(catalog.MinGranularityTime(), c.granularity);
        EXPECT_EQ(catalog.DefaultTtl(), c.ttl);
        EXPECT_EQ(catalog.ItemCount(), c.items);
        EXPECT_EQ(catalog.Hierarchy().size(), c.hierarchy);
    }
    ASSERT_TRUE(Load(u"<r><DOvazItemList><DOvazItem ItemID='5'><Error ErrorID='9'/></DOvazItem>"
                     u"</DOvazItemList></r>"));
    double percent = -1.0;
    EXPECT_TRUE(catalog.PercentOf(5, 9, &percent));
    EXPECT_EQ(percent, 0.0);
}

TEST_F(CatalogTest, TextsThatAreNoCatalogAreRefusedAndTheParserIsReleasedOnEveryPath) {
    struct Case {
        const char* what;
        std::u16string text;
        const char* failing;  // a host call made to fail, or null
        bool loads;
    };
    const Case cases[] = {
        {"no element", u"no markup at all", nullptr, false},
        {"empty", u"", nullptr, false},
        {"text before the element", u"junk <r/>", nullptr, true},
        {"not well-formed", u"<r><a></r>", nullptr, false},
        {"a document type", u"<!DOCTYPE r><r/>", nullptr, false},
        {"no document", u"<r/>", "Xml.Document", false},
        {"no root", u"<r/>", "Xml.Root", false},
        {"a parse that fails", u"<r/>", "Xml.Parse", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.ClearCalls();
        if (c.failing) host.FailCalls(c.failing);
        EXPECT_EQ(Load(c.text), c.loads);
        EXPECT_EQ(CallsOf("Xml.Release"), 1u);
    }
}

TEST_F(CatalogTest, AResourceThatCannotBeReadLoadsNothingAndIsClosedAfterEveryRead) {
    for (const char* failing : {"Resources.GetResource", "Resource.Open", "Stream.Read"}) {
        SCOPED_TRACE(failing);
        host.ClearCalls();
        host.FailCalls(failing);
        EXPECT_FALSE(Load(kFull));
        EXPECT_EQ(CallsOf("Xml."), 0u) << "nothing to parse";
        EXPECT_EQ(CallsOf("Stream.Close"), CallsOf("Stream.Read"));
    }
    EXPECT_FALSE(catalog.LoadText(nullptr));
    EXPECT_FALSE(catalog.Parse(nullptr));
    // A provider without a text of that name.
    standin::ServiceHost other;
    other.OfferInterface(IResourceProvider::kIid, true);
    other.SetResource(u"Other", u"<r/>");
    void* resources = nullptr;
    ASSERT_EQ(other.Host()->QueryInterface(IResourceProvider::kIid, &resources), 0);
    EXPECT_FALSE(catalog.LoadText(static_cast<IResourceProvider*>(resources)));
    static_cast<IResourceProvider*>(resources)->Release();
    EXPECT_TRUE(other.Unbalanced().empty());
}

TEST_F(CatalogTest, ListsLongerThanTheSixteenBitCountAreCut) {
    std::u16string text = u"<r><HierarchyDependencies>";
    for (int i = 0; i < 65540; ++i) text += u"<Item ItemID=\"5\"/>";
    text += u"</HierarchyDependencies></r>";
    ASSERT_TRUE(Load(text));
    EXPECT_EQ(catalog.Hierarchy().size(), CDiagnosticCatalog::kMaxListLength);
}

TEST_F(CatalogTest, TheShippedCatalogListsEveryCheckedItemWithItsErrors) {
    ASSERT_TRUE(Load(standin::ServiceHost::ShippedCatalog()));
    EXPECT_EQ(catalog.MinGranularityTime(), 10);
    for (const ItemRow& row : kItems) {
        CatalogItem record;
        ASSERT_TRUE(catalog.FindItem(row.id, &record)) << row.id;
        EXPECT_FALSE(record.errors.empty()) << row.id;
        uint32_t group = 0;
        EXPECT_TRUE(catalog.GroupOfItem(row.id, &group)) << row.id;
    }
    double percent = 0;
    EXPECT_TRUE(catalog.PercentOf(5, 9, &percent)) << "anti-virus off, as the module reports at its end";
    EXPECT_TRUE(catalog.PercentOf(11, 21, &percent));
    EXPECT_TRUE(catalog.PercentOf(11, 48, &percent));
    EXPECT_TRUE(catalog.PercentOf(15, 35, &percent));
    EXPECT_TRUE(catalog.PercentOf(28, 58, &percent));
    uint32_t group = 0;
    catalog.GroupOfItem(5, &group);
    EXPECT_EQ(group, 1u);
    catalog.GroupOfItem(11, &group);
    EXPECT_EQ(group, 3u);
    std::vector<uint32_t> eight;
    EXPECT_TRUE(catalog.GroupItems(8, &eight));
}

// The item table and the shipped catalog speak of the same items: a row for
// each item of the catalog and the reverse, the catalog's order the rows',
// each group listing the rows that name it, and the errors a row names (its
// report classes, its repair) among its item's in the catalog.
TEST_F(CatalogTest, TheItemTableHasARowForEachItemOfTheShippedCatalogInItsOrderAndGroups) {
    ASSERT_TRUE(Load(standin::ServiceHost::ShippedCatalog()));
    std::vector<uint32_t> rows;
    for (const ItemRow& row : kItems) rows.push_back(row.id);
    EXPECT_EQ(catalog.Hierarchy(), rows) << "the cycle's order";
    EXPECT_EQ(catalog.ItemCount(), rows.size());
    for (uint32_t id = 0; id <= kNoItem; ++id) {
        EXPECT_EQ(catalog.HasItem(id), FindItem(id) != nullptr) << "item " << id;
    }
    size_t groups = 0;
    for (uint32_t group = 0; group < 32; ++group) {
        std::vector<uint32_t> listed;
        groups += catalog.GroupItems(group, &listed);
        std::sort(listed.begin(), listed.end());
        std::vector<uint32_t> named;
        for (const ItemRow& row : kItems) {
            if (row.groups & G(group)) named.push_back(row.id);
        }
        std::sort(named.begin(), named.end());
        EXPECT_EQ(listed, named) << "group " << group;
    }
    EXPECT_EQ(groups, catalog.GroupCount()) << "a group beyond what a row can name";
    for (const ItemRow& row : kItems) {
        SCOPED_TRACE("item " + std::to_string(row.id));
        CatalogItem record;
        ASSERT_TRUE(catalog.FindItem(row.id, &record));
        auto listed = [&](int32_t errorId) {
            return std::any_of(record.errors.begin(), record.errors.end(),
                               [&](const CatalogError& e) { return e.errorId == errorId; });
        };
        for (const ErrorIds& errors : {row.warnings, row.failures}) {
            for (int32_t id : errors.ids) {
                if (id != 0) {
                    EXPECT_TRUE(listed(id)) << "error " << id;
                }
            }
        }
        std::vector<int32_t> repaired;
        for (const CatalogError& e : record.errors) {
            if (e.repairActionId != 0) repaired.push_back(e.errorId);
        }
        EXPECT_EQ(repaired, row.repairError != 0 ? std::vector<int32_t>{row.repairError} : std::vector<int32_t>{})
            << "the errors with a repair action";
    }
}

}  // namespace
}  // namespace autodiag
