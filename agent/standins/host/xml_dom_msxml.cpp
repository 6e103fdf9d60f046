// The XML port on Windows: MSXML's DOM through COM, with validation,
// external resolution and DTDs turned off.
#include <windows.h>
#include <msxml2.h>

#include <deque>

#include <tarv/platform/owners.h>

#include "xml_dom.h"

namespace standin::xml {

namespace {

// MSXML 6 where installed, else 3 (Wine's builtin answers both).
constexpr plat::Guid kDomDocument60 = {0x88D96A05, 0xF192, 0x11D4,
                                       {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
constexpr plat::Guid kDomDocument30 = {0xF5078F32, 0xC551, 0x11D3,
                                       {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
constexpr plat::Guid kIXmlDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2,
                                          {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr plat::Guid kIXmlDomElement = {0x2933BF86, 0x7B36, 0x11D2,
                                        {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

BSTR B(const plat::ScopedBstr& s) { return reinterpret_cast<BSTR>(s.get()); }
VARIANT* V(plat::ScopedVariant& v) { return reinterpret_cast<VARIANT*>(v.receive()); }

std::u16string FromBstr(BSTR s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s), ::SysStringLen(s));
}

class MsxmlDom final : public Dom {
public:
    MsxmlDom(plat::ScopedComInit com, plat::ComPtr<IXMLDOMDocument2> doc)
        : com_(std::move(com)), doc_(std::move(doc)) {}
    ~MsxmlDom() override {
        nodes_.clear();  // before the document and the apartment go
        doc_.reset();
    }

    bool Load(std::u16string_view text) {
        plat::ScopedBstr source;
        if (!source.allocate(text)) return false;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (FAILED(doc_.get()->loadXML(B(source), &loaded)) || loaded != VARIANT_TRUE) return false;
        plat::ComPtr<IXMLDOMDocumentType> doctype;
        if (SUCCEEDED(doc_.get()->get_doctype(doctype.receive())) && doctype) return false;
        plat::ComPtr<IXMLDOMElement> root;
        if (FAILED(doc_.get()->get_documentElement(root.receive())) || !root) return false;
        root_ = Keep(root.release());
        return true;
    }

    Node Root() override { return root_; }

    bool Select(Node context, std::u16string_view path, std::vector<Node>* out) override {
        out->clear();
        plat::ScopedBstr query;
        if (!query.allocate(path)) return false;
        plat::ComPtr<IXMLDOMNodeList> list;
        auto* node = static_cast<IXMLDOMNode*>(const_cast<void*>(context));
        if (FAILED(node->selectNodes(B(query), list.receive())) || !list) return false;
        long length = 0;
        if (FAILED(list.get()->get_length(&length))) return false;
        for (long i = 0; i < length; ++i) {
            plat::ComPtr<IXMLDOMNode> item;
            if (FAILED(list.get()->get_item(i, item.receive())) || !item) continue;
            DOMNodeType type = NODE_INVALID;
            if (SUCCEEDED(item.get()->get_nodeType(&type)) && type == NODE_ELEMENT) {
                out->push_back(Keep(item.release()));
            }
        }
        return true;
    }

    bool Attribute(Node element, std::u16string_view name, std::u16string* out) override {
        plat::ComPtr<IXMLDOMElement> asElement;
        auto* node = static_cast<IXMLDOMNode*>(const_cast<void*>(element));
        if (FAILED(plat::QueryInterface(node, kIXmlDomElement, asElement.receiveVoid()))) {
            return false;
        }
        plat::ScopedBstr key;
        if (!key.allocate(name)) return false;
        plat::ScopedVariant value;
        if (asElement.get()->getAttribute(B(key), V(value)) != S_OK ||
            value.type() != plat::kVtBstr) {
            return false;  // S_FALSE and VT_NULL: no such attribute
        }
        *out = FromBstr(reinterpret_cast<BSTR>(value.get().bstrVal));
        return true;
    }

    bool Text(Node element, std::u16string* out) override {
        BSTR text = nullptr;
        auto* node = static_cast<IXMLDOMNode*>(const_cast<void*>(element));
        if (FAILED(node->get_text(&text))) return false;
        plat::ScopedBstr hold(reinterpret_cast<plat::Bstr>(text));
        *out = FromBstr(text);
        return true;
    }

private:
    // The document keeps a reference on every node it handed out.
    Node Keep(IXMLDOMNode* node) {
        nodes_.emplace_back(node);
        return node;
    }

    plat::ScopedComInit com_;
    plat::ComPtr<IXMLDOMDocument2> doc_;
    std::deque<plat::ComPtr<IXMLDOMNode>> nodes_;
    Node root_ = nullptr;
};

void SetProperty(IXMLDOMDocument2* doc, const char16_t* name, plat::ScopedVariant value) {
    plat::ScopedBstr key;
    if (!key.allocate(name)) return;
    VARIANT v = *reinterpret_cast<const VARIANT*>(&value.get());
    doc->setProperty(B(key), v);  // an unknown property leaves the default
}

}  // namespace

std::unique_ptr<Dom> Dom::Parse(std::u16string_view text) {
    plat::ScopedComInit com = plat::ScopedComInit::Apartment();
    plat::ComPtr<IXMLDOMDocument2> doc;
    if (FAILED(plat::CoCreateInstance(kDomDocument60, plat::kClsctxInprocServer,
                                      kIXmlDomDocument2, doc.receiveVoid())) &&
        FAILED(plat::CoCreateInstance(kDomDocument30, plat::kClsctxInprocServer,
                                      kIXmlDomDocument2, doc.receiveVoid()))) {
        return nullptr;
    }
    doc.get()->put_async(VARIANT_FALSE);
    doc.get()->put_validateOnParse(VARIANT_FALSE);
    doc.get()->put_resolveExternals(VARIANT_FALSE);
    plat::Variant yes{};
    yes.vt = plat::kVtBool;
    yes.boolVal = plat::kVariantTrue;
    plat::ScopedVariant prohibit;
    prohibit.reset(yes);
    SetProperty(doc.get(), u"ProhibitDTD", std::move(prohibit));
    plat::ScopedVariant language;
    language.setText(u"XPath");
    SetProperty(doc.get(), u"SelectionLanguage", std::move(language));
    if (!text.empty() && text.front() == 0xFEFF) text.remove_prefix(1);
    auto dom = std::make_unique<MsxmlDom>(std::move(com), std::move(doc));
    if (!dom->Load(text)) return nullptr;
    return dom;
}

}  // namespace standin::xml
