// The XML port natively: libxml2, fed UTF-8, with no network, no entity
// substitution and no DTD accepted.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <mutex>

#include <tarv/standins/utf.h>

#include "xml_dom.h"

namespace standin::xml {

namespace {

// Null becomes an empty string; libxml2 hands out its text as UTF-8.
std::u16string ToUtf16(const xmlChar* text) {
    return text == nullptr ? std::u16string() : FromUtf8(reinterpret_cast<const char*>(text));
}

// Owns the document and one XPath context. The nodes it hands out are pointers into that document.
class LibXml2Dom final : public Dom {
public:
    explicit LibXml2Dom(xmlDocPtr doc) : doc_(doc), xpath_(xmlXPathNewContext(doc)) {}
    ~LibXml2Dom() override {
        // The context refers to the document, so it is freed first.
        if (xpath_) xmlXPathFreeContext(xpath_);
        xmlFreeDoc(doc_);
    }
    // The constructor cannot report failure, so Parse asks here before handing the object out.
    bool Usable() const { return xpath_ != nullptr && xmlDocGetRootElement(doc_) != nullptr; }

    Node Root() override { return xmlDocGetRootElement(doc_); }

    bool Select(Node context, std::u16string_view path, std::vector<Node>* out) override {
        out->clear();
        const std::string expression = ToUtf8(path);
        // A relative path such as a/b starts from this node. It is set on the shared context, so
        // two Select calls on one Dom must not overlap.
        xpath_->node = static_cast<xmlNodePtr>(const_cast<void*>(context));
        xmlXPathObjectPtr result =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), xpath_);
        if (result == nullptr) return false;
        const bool ok = result->type == XPATH_NODESET;
        // A path that matches nothing may leave this null; the result is then true with an empty
        // list.
        if (ok && result->nodesetval != nullptr) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                xmlNodePtr node = result->nodesetval->nodeTab[i];
                if (node->type == XML_ELEMENT_NODE) out->push_back(node);
            }
        }
        // Frees the result and its list but not the nodes, which belong to the document.
        xmlXPathFreeObject(result);
        return ok;
    }

    bool Attribute(Node element, std::u16string_view name, std::u16string* out) override {
        const std::string key = ToUtf8(name);
        // Finds attributes without a namespace and returns an allocated copy, hence the xmlFree.
        // When there is none, out is left untouched.
        xmlChar* value = xmlGetNoNsProp(static_cast<xmlNodePtr>(const_cast<void*>(element)),
                                        reinterpret_cast<const xmlChar*>(key.c_str()));
        if (value == nullptr) return false;
        *out = ToUtf16(value);
        xmlFree(value);
        return true;
    }

    bool Text(Node element, std::u16string* out) override {
        // Joins the text of all descendants, not just the element's direct text.
        xmlChar* value = xmlNodeGetContent(static_cast<xmlNodePtr>(const_cast<void*>(element)));
        if (value == nullptr) return false;
        *out = ToUtf16(value);
        xmlFree(value);
        return true;
    }

private:
    xmlDocPtr doc_;
    xmlXPathContextPtr xpath_;
};

}  // namespace

std::unique_ptr<Dom> Dom::Parse(std::u16string_view text) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    // Drops a leading byte order mark.
    if (!text.empty() && text.front() == 0xFEFF) text.remove_prefix(1);
    const std::string utf8 = ToUtf8(text);
    // xmlReadMemory takes the length as an int, so a longer text is refused before the cast.
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    // The encoding given here wins over the one the text declares.
    xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return nullptr;
    // A document type declaration leaves a subset on the document. No Dom owns it yet, so it is
    // freed by hand.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    auto dom = std::make_unique<LibXml2Dom>(doc);
    // From here the Dom owns the document, and returning null frees both.
    if (!dom->Usable()) return nullptr;
    return dom;
}

}  // namespace standin::xml
