// The resource, XML and diagnostic services called by slot number, as the
// autodiagnostic module built by another compiler calls them: a reordered
// declaration fails here.
#include <gtest/gtest.h>

#include <tarv/agent/diagnostic.h>
#include <tarv/agent/resource.h>
#include <tarv/agent/xml.h>

#include "slot_fixture.h"

namespace standin_test {
namespace {

using CatalogSlots = HostSlots;

TEST_F(CatalogSlots, TheResourceProviderItsResourceAndStreamByNumber) {
    host.OfferInterface(IResourceProvider::kIid, true);
    host.SetResource(u"DovazCatalog", u"<r/>");
    void* provider = Queried(IResourceProvider::kIid);
    ASSERT_NE(provider, nullptr);
    void* resource = nullptr;
    EXPECT_EQ((Slot<TarvResult, const char16_t*, void**>(provider, 3, u"DovazCatalog", &resource)), 0);
    ASSERT_NE(resource, nullptr);
    void* stream = nullptr;
    EXPECT_EQ((Slot<TarvResult, uint32_t, void**, uint32_t>(resource, 1, 1, &stream, 1)), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Slot<uint32_t>(stream, 5), 4u);
    char16_t text[5] = {};
    uint32_t length = 4;
    EXPECT_EQ((Slot<TarvResult, char16_t*, uint32_t*>(stream, 1, text, &length)), 0);
    EXPECT_EQ(std::u16string(text), u"<r/>");
    Slot<void, uint32_t>(stream, 6, 1);
    EXPECT_EQ(Take(), (Calls{"Resources.GetResource DovazCatalog", "Resource.Open 1 1", "Stream.Length",
                             "Stream.Read 4", "Stream.Close 1"}));
    Release(provider);
}

TEST_F(CatalogSlots, TheXmlServiceItsDocumentElementsListsAndAttributesByNumber) {
    host.OfferInterface(IXmlService::kIid, true);
    void* xml = Queried(IXmlService::kIid);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE((Slot<bool, const char16_t*>(xml, 2, u"<r><a n='x'>12</a><a n='y'/></r>")));
    void* document = Slot<void*>(xml, 4);
    ASSERT_NE(document, nullptr);
    void* root = Slot<void*>(document, 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Slot<void*>(root, 1), root) << "Node: the element itself";
    void* first = nullptr;
    EXPECT_TRUE((Slot<bool, const char16_t*, void**>(root, 5, u"a", &first)));
    int32_t value = 0;
    EXPECT_TRUE((Slot<bool, int32_t*>(first, 26, &value)));
    EXPECT_EQ(value, 12);
    void* list = nullptr;
    EXPECT_TRUE((Slot<bool, const char16_t*, void**>(root, 6, u"a", &list)));
    EXPECT_EQ(Slot<uint32_t>(list, 2), 2u);
    void* second = Slot<void*, uint32_t>(list, 1, 1);
    void* attribute = nullptr;
    EXPECT_TRUE((Slot<bool, const char16_t*, void**>(second, 7, u"n", &attribute)));
    EXPECT_EQ(std::u16string(Slot<const char16_t*>(attribute, 1)), u"y");
    Slot<void>(attribute, 4);
    Slot<void>(list, 4);
    EXPECT_FALSE(host.Unbalanced().empty()) << "the parser lives until its Release";
    Slot<void>(xml, 7);
}

TEST_F(CatalogSlots, TheProvidersCheckAndItemsByNumber) {
    host.SetCheckAnswers(24, {{1, 51, 0x13}});
    void* provider = Service(0x402A000, IDiagnostic::kIid);
    ASSERT_NE(provider, nullptr);
    const uint32_t* items = nullptr;
    uint16_t count = 0;
    EXPECT_EQ((Slot<int32_t, const uint32_t**, uint16_t*>(provider, 3, &items, &count)), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(items[0], 24u);
    int32_t pair[2] = {0, 0};
    EXPECT_EQ((Slot<int32_t, uint32_t, int32_t*>(provider, 5, 24, pair)), 1);
    EXPECT_EQ(pair[0], 51);
    EXPECT_EQ(pair[1], 0x13);
    Release(provider);
}

}  // namespace
}  // namespace standin_test
