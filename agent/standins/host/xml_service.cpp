// The stand-in's XML service: a new parser for each query of the host,
// written once over the XML port (xml_dom.h). The parser ends with its
// Release together with its document and elements; lists and attributes
// are counted, so that one never given back shows in the balance.
#include <memory>

#include "host_state.h"
#include "xml_dom.h"

namespace standin {

namespace {

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// The integer rule of a decimal text: optional white space and sign, then
// digits up to the first other character; false without a digit.
bool DecimalValue(const std::u16string& text, int32_t* out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        value = value * 10 + (text[i] - u'0');
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (!digits) return false;
    value = negative ? -value : value;
    *out = static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
    return true;
}

class XmlService;

class Counted : public Tracked {
protected:
    Counted(State& state, const char* what) : s(state) {
        name = what;
        service = false;
        s.With([&] { return s.live.insert(this); });
    }
    ~Counted() {
        s.With([&] { return s.live.erase(this); });
    }
    int32_t Count() const override { return 1; }
    State& s;
};

class AttributeText final : public IXmlAttribute, public Counted {
public:
    AttributeText(State& s, std::u16string text) : Counted(s, "IXmlAttribute"), text_(std::move(text)) {}
    const char16_t* Text() override { return text_.c_str(); }
    void Release() override { delete this; }

private:
    std::u16string text_;
};

class Element;

class NodeList final : public IXmlNodeList, public Counted {
public:
    NodeList(State& s, std::vector<Element*> items) : Counted(s, "IXmlNodeList"), items_(std::move(items)) {}
    IXmlElement* Item(uint32_t index) override;
    // The list's length; the tracker's count of live objects stays visible beside it.
    uint32_t Count() override { return static_cast<uint32_t>(items_.size()); }
    using Counted::Count;
    void Release() override { delete this; }

private:
    std::vector<Element*> items_;
};

class Element final : public IXmlElement {
public:
    Element(XmlService& owner, xml::Dom::Node node) : owner_(owner), node_(node) {}
    IXmlElement* Node() override { return this; }
    bool SelectNode(const char16_t* path, IXmlElement** out) override;
    bool SelectNodes(const char16_t* path, IXmlNodeList** out) override;
    bool Attribute(const char16_t* name, IXmlAttribute** out) override;
    bool ReadValue(int32_t* out) override;

private:
    XmlService& owner_;
    xml::Dom::Node node_;
};

IXmlElement* NodeList::Item(uint32_t index) {
    return index < items_.size() ? items_[index] : nullptr;
}

class XmlService final : public IXmlService, public IXmlDocument, public Counted {
public:
    explicit XmlService(State& s) : Counted(s, "IXmlService") {}

    bool Parse(const char16_t* text) override {
        if (s.Log("Xml.Parse")) return false;
        elements_.clear();
        dom_.reset();
        if (text == nullptr) return false;
        dom_ = xml::Dom::Parse(text);
        return dom_ != nullptr;
    }
    IXmlDocument* Document() override {
        if (s.Log("Xml.Document") || dom_ == nullptr) return nullptr;
        return this;
    }
    IXmlElement* Root() override {
        if (s.Log("Xml.Root") || dom_ == nullptr) return nullptr;
        return ElementOf(dom_->Root());
    }
    void Release() override {
        s.Log("Xml.Release");
        delete this;
    }

    Element* ElementOf(xml::Dom::Node node) {
        auto& element = elements_[node];
        if (!element) element = std::make_unique<Element>(*this, node);
        return element.get();
    }
    xml::Dom& Dom() { return *dom_; }
    State& Host() { return s; }

private:
    std::unique_ptr<xml::Dom> dom_;
    std::map<xml::Dom::Node, std::unique_ptr<Element>> elements_;
};

bool Element::SelectNode(const char16_t* path, IXmlElement** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (owner_.Host().Log("XmlElement.SelectNode " + Narrow(path)) || path == nullptr) return false;
    std::vector<xml::Dom::Node> nodes;
    if (!owner_.Dom().Select(node_, path, &nodes) || nodes.empty()) return false;
    *out = owner_.ElementOf(nodes.front());
    return true;
}

bool Element::SelectNodes(const char16_t* path, IXmlNodeList** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (owner_.Host().Log("XmlElement.SelectNodes " + Narrow(path)) || path == nullptr) return false;
    std::vector<xml::Dom::Node> nodes;
    if (!owner_.Dom().Select(node_, path, &nodes)) return false;
    std::vector<Element*> items;
    for (xml::Dom::Node node : nodes) items.push_back(owner_.ElementOf(node));
    *out = new NodeList(owner_.Host(), std::move(items));
    return true;
}

bool Element::Attribute(const char16_t* name, IXmlAttribute** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (owner_.Host().Log("XmlElement.Attribute " + Narrow(name)) || name == nullptr) return false;
    std::u16string text;
    if (!owner_.Dom().Attribute(node_, name, &text)) return false;
    *out = new AttributeText(owner_.Host(), std::move(text));
    return true;
}

bool Element::ReadValue(int32_t* out) {
    if (owner_.Host().Log("XmlElement.ReadValue") || out == nullptr) return false;
    std::u16string text;
    return owner_.Dom().Text(node_, &text) && DecimalValue(text, out);
}

}  // namespace

void InstallXml(State& s) {
    s.newXml = [](State& state) -> IXmlService* { return new XmlService(state); };
}

}  // namespace standin
