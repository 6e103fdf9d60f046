// The stand-in host's resource, XML and diagnostic services, on both builds:
// the XML service parses with the machine's real parser (MSXML under Wine,
// libxml2 natively) and must agree on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tarv/agent/diagnostic.h>
#include <tarv/agent/resource.h>
#include <tarv/agent/xml.h>
#include <tarv/autodiag/item_table.h>
#include <tarv/standins/service_host.h>

namespace {

std::u16string Decimal(uint32_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// The XML service the host answers, ended by the fixture.
class XmlTest : public ::testing::Test {
protected:
    void SetUp() override { host.OfferInterface(IXmlService::kIid, true); }
    void TearDown() override {
        if (xml != nullptr) xml->Release();
        EXPECT_TRUE(host.Unbalanced().empty()) << ::testing::PrintToString(host.Unbalanced());
    }
    IXmlElement* Parse(const std::u16string& text) {
        void* got = nullptr;
        EXPECT_EQ(host.Host()->QueryInterface(IXmlService::kIid, &got), 0);
        xml = static_cast<IXmlService*>(got);
        if (xml == nullptr || !xml->Parse(text.c_str())) return nullptr;
        IXmlDocument* document = xml->Document();
        return document != nullptr ? document->Root() : nullptr;
    }
    static std::u16string Attribute(IXmlElement* element, const char16_t* name) {
        IXmlAttribute* attribute = nullptr;
        if (!element->Attribute(name, &attribute) || attribute == nullptr) return u"(none)";
        std::u16string text = attribute->Text();
        attribute->Release();
        return text;
    }
    // The attribute of every element on the path, in order.
    static std::vector<std::u16string> Each(IXmlElement* element, const char16_t* path,
                                            const char16_t* name) {
        std::vector<std::u16string> out;
        IXmlNodeList* list = nullptr;
        if (!element->SelectNodes(path, &list) || list == nullptr) return {u"(no list)"};
        for (uint32_t i = 0; i < list->Count(); ++i) out.push_back(Attribute(list->Item(i), name));
        EXPECT_EQ(list->Item(list->Count()), nullptr);
        list->Release();
        return out;
    }

    standin::ServiceHost host;
    IXmlService* xml = nullptr;
};

const char16_t kSmall[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
    u"<Root a='1'>\n"
    u"  <A><B n=\"first\"/><B n=\"second\">x</B></A>\n"
    u"  <A><B n=\"third\"/><C> -42abc</C></A>\n"
    u"  <!-- a comment --><D>&lt;&#65;<![CDATA[<z>]]></D>\n"
    u"</Root>\n";

TEST_F(XmlTest, PathsSelectChildElementsInDocumentOrder) {
    IXmlElement* root = Parse(kSmall);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Attribute(root, u"a"), u"1");
    EXPECT_EQ(Attribute(root, u"missing"), u"(none)");
    EXPECT_EQ(Each(root, u"A/B", u"n"),
              (std::vector<std::u16string>{u"first", u"second", u"third"}));
    IXmlElement* first = nullptr;
    ASSERT_TRUE(root->SelectNode(u"A/B", &first));
    EXPECT_EQ(Attribute(first, u"n"), u"first");
    IXmlElement* none = reinterpret_cast<IXmlElement*>(1);
    EXPECT_FALSE(root->SelectNode(u"A/E", &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(Each(root, u"E", u"n").empty()) << "an empty list, not a failure";
    // Children of one element only, through its node.
    IXmlElement* secondA = nullptr;
    IXmlNodeList* as = nullptr;
    ASSERT_TRUE(root->SelectNodes(u"A", &as));
    secondA = as->Item(1);
    as->Release();
    ASSERT_NE(secondA, nullptr);
    EXPECT_EQ(Each(secondA->Node(), u"B", u"n"), std::vector<std::u16string>{u"third"});
    IXmlElement* c = nullptr;
    ASSERT_TRUE(root->SelectNode(u"A/C", &c));
    int32_t value = 0;
    EXPECT_TRUE(c->ReadValue(&value));
    EXPECT_EQ(value, -42);
    IXmlElement* d = nullptr;
    ASSERT_TRUE(root->SelectNode(u"D", &d));
    EXPECT_FALSE(d->ReadValue(&value)) << "no digits";
    EXPECT_EQ(value, -42);
}

TEST_F(XmlTest, TheShippedCatalogParsesWhateverItsDeclaredEncoding) {
    std::u16string text = standin::ServiceHost::ShippedCatalog();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), u'\xFEFF') << "the file starts with its byte order mark";
    IXmlElement* root = Parse(text.substr(text.find(u'<')));
    ASSERT_NE(root, nullptr);
    IXmlElement* granularity = nullptr;
    ASSERT_TRUE(root->SelectNode(u"DOvazCfg/DOvazMinGranularityTime", &granularity));
    int32_t value = 0;
    EXPECT_TRUE(granularity->ReadValue(&value));
    EXPECT_EQ(value, 10);
    const std::vector<std::u16string> order = Each(root, u"HierarchyDependencies/Item", u"ItemID");
    ASSERT_EQ(order.size(), std::size(autodiag::kItems));
    EXPECT_EQ(order.front(), Decimal(autodiag::kItems[0].id));
    EXPECT_EQ(order.back(), Decimal(autodiag::kLastCheckedItem));
    EXPECT_EQ(Each(root, u"DOvazItemList/DOvazItem", u"ItemID").size(), std::size(autodiag::kItems));
}

// The build writes the catalog's ASCII source as the module ships it: a
// Windows text file in UTF-16.
TEST(ShippedCatalog, IsUtf16WithItsByteOrderMarkAndCrLfLineBreaks) {
    const std::u16string text = standin::ServiceHost::ShippedCatalog();
    ASSERT_GT(text.size(), 2u);
    EXPECT_EQ(text.substr(0, 6), u"\xFEFF<?xml");
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n") << "the last line ends too";
    size_t lines = 0;
    size_t bare = 0;  // a line feed without its carriage return, or the reverse
    size_t beyond = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] >= 0x80) ++beyond;
        if (text[i] == u'\n') ++lines;
        if ((text[i] == u'\n') != (text[i - 1] == u'\r')) ++bare;
    }
    EXPECT_EQ(beyond, 0u) << "ASCII after the byte order mark";
    EXPECT_EQ(bare, 0u);
    EXPECT_GT(lines, std::size(autodiag::kItems)) << "a line per item at least";
}

TEST_F(XmlTest, DocumentsItCannotTakeAreRefused) {
    struct Case {
        const char* what;
        std::u16string text;
    };
    const Case cases[] = {
        {"document type", u"<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"},
        {"unclosed", u"<r><a></r>"},
        {"two roots", u"<r/><s/>"},
        {"no element", u"just text"},
        {"empty", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Parse(c.text), nullptr);
        if (xml != nullptr) {
            EXPECT_EQ(xml->Document(), nullptr);
            xml->Release();
            xml = nullptr;
        }
    }
    // A declaration that names another encoding does not matter: the text is UTF-16.
    EXPECT_NE(Parse(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>"), nullptr);
}

TEST_F(XmlTest, ListsAndAttributesAreCountedUntilReleasedAndTheParserUntilItsRelease) {
    IXmlElement* root = Parse(kSmall);
    ASSERT_NE(root, nullptr);
    IXmlNodeList* list = nullptr;
    IXmlAttribute* attribute = nullptr;
    ASSERT_TRUE(root->SelectNodes(u"A", &list));
    ASSERT_TRUE(root->Attribute(u"a", &attribute));
    EXPECT_EQ(host.Unbalanced().size(), 3u) << "the parser, the list and the attribute";
    list->Release();
    attribute->Release();
    EXPECT_EQ(host.Unbalanced().size(), 1u);
    xml->Release();
    xml = nullptr;
    EXPECT_TRUE(host.Unbalanced().empty());
}

TEST(ResourceService, ServesNamedTextsInChunksAndCloseEndsTheStream) {
    standin::ServiceHost host;
    host.OfferInterface(IResourceProvider::kIid, true);
    host.SetResource(u"Text", u"abcdef");
    void* got = nullptr;
    ASSERT_EQ(host.Host()->QueryInterface(IResourceProvider::kIid, &got), 0);
    auto* provider = static_cast<IResourceProvider*>(got);
    IResource* resource = nullptr;
    EXPECT_LT(provider->GetResource(u"Other", &resource), 0);
    EXPECT_EQ(resource, nullptr);
    ASSERT_EQ(provider->GetResource(u"Text", &resource), 0);
    IResourceStream* stream = nullptr;
    ASSERT_EQ(resource->Open(1, &stream, 1), 0);
    EXPECT_EQ(stream->Length(), 6u);
    char16_t buffer[8] = {};
    uint32_t length = 4;
    EXPECT_EQ(stream->Read(buffer, &length), 0);
    EXPECT_EQ(length, 4u);
    length = 8;
    EXPECT_EQ(stream->Read(buffer + 4, &length), 0);
    EXPECT_EQ(length, 2u) << "no more than the text holds";
    EXPECT_EQ(std::u16string(buffer), u"abcdef");
    EXPECT_FALSE(host.Unbalanced().empty()) << "an open stream shows";
    stream->Close(1);
    provider->Release();
    EXPECT_TRUE(host.Unbalanced().empty()) << ::testing::PrintToString(host.Unbalanced());
}

TEST(HostFailures, TheKthCallAndCallsByPrefixFailAsAFailingHostAnswers) {
    standin::ServiceHost host;
    host.OfferInterface(IResourceProvider::kIid, true);
    host.FailNthCall(2);
    void* got = nullptr;
    EXPECT_EQ(host.Host()->QueryInterface(IResourceProvider::kIid, &got), 0) << "the first";
    auto* provider = static_cast<IResourceProvider*>(got);
    void* service = nullptr;
    EXPECT_LT(host.Host()->GetService(0x4002000, IDiagnostic::kIid, &service), 0) << "the second";
    EXPECT_EQ(service, nullptr);
    EXPECT_EQ(host.Host()->GetService(0x4002000, IDiagnostic::kIid, &service), 0) << "the third";
    static_cast<ITarvInterface*>(service)->Release();
    host.FailCalls("Diagnostic.Check 5", 1);
    ASSERT_EQ(host.Host()->GetService(0x4002000, IDiagnostic::kIid, &service), 0);
    auto* provider5 = static_cast<IDiagnostic*>(service);
    int32_t pair[2] = {7, 7};
    EXPECT_EQ(provider5->Check(5, pair), 0);
    EXPECT_EQ(pair[0], 7) << "a failed check leaves the pair";
    EXPECT_EQ(provider5->Check(5, pair), 1) << "only the next one failed";
    provider5->Release();
    provider->Release();
    const std::vector<std::string> calls = host.Calls();
    EXPECT_EQ(calls[1], "Host.GetService 0x4002000 IDiagnostic [failed]");
    EXPECT_EQ(host.CallsMade(), calls.size());
    EXPECT_TRUE(host.Unbalanced().empty());
}

TEST(DiagnosticProviders, EachComponentAnswersItsItemsWithTheScriptedPairs) {
    standin::ServiceHost host;
    // Each row of the autodiagnostic module's item table: its component's
    // provider lists it among the items of that component alone, by id; the
    // module's own items have no provider in the host.
    for (const autodiag::ItemRow& row : autodiag::kItems) {
        SCOPED_TRACE("item " + std::to_string(row.id));
        void* got = nullptr;
        const TarvResult answer = host.Host()->GetService(row.provider, IDiagnostic::kIid, &got);
        if (row.provider == autodiag::kOwnProvider) {
            EXPECT_LT(answer, 0);
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_EQ(answer, 0);
        auto* provider = static_cast<IDiagnostic*>(got);
        const uint32_t* items = nullptr;
        uint16_t count = 0;
        EXPECT_EQ(provider->GetItems(&items, &count), 1);
        const std::vector<uint32_t> listed(items, items + count);
        provider->Release();
        EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
        EXPECT_EQ(std::count(listed.begin(), listed.end(), row.id), 1);
        for (uint32_t id : listed) {
            const autodiag::ItemRow* other = autodiag::FindItem(id);
            ASSERT_NE(other, nullptr) << id;
            EXPECT_EQ(other->provider, row.provider) << id;
        }
    }
    void* none = nullptr;
    EXPECT_LT(host.Host()->GetService(0x4099000, IDiagnostic::kIid, &none), 0);
    host.SetCheckAnswers(11, {{1, 21, 3}, {0, 0, 0}, {1, 1, 0}});
    void* got = nullptr;
    ASSERT_EQ(host.Host()->GetService(0x401C000, IDiagnostic::kIid, &got), 0);
    auto* firewall = static_cast<IDiagnostic*>(got);
    int32_t pair[2] = {0, 0};
    EXPECT_EQ(firewall->Check(11, pair), 1);
    EXPECT_EQ(pair[0], 21);
    EXPECT_EQ(pair[1], 3);
    EXPECT_EQ(firewall->Check(11, pair), 0);
    EXPECT_EQ(firewall->Check(11, pair), 1);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(firewall->Check(11, pair), 1) << "the last answer repeats";
    EXPECT_EQ(host.ChecksOf(11), 4u);
    EXPECT_EQ(firewall->Check(12, pair), 1);
    EXPECT_EQ(pair[0], 1) << "unscripted items are fine";
    firewall->Release();
    EXPECT_TRUE(host.Unbalanced().empty());
}

}  // namespace
