// The stand-in host's one port to a real XML parser: MSXML's DOM through COM
// on Windows (and under Wine), libxml2 natively. The XML service
// (xml_service.cpp) is written once over it. Internal to the stand-in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace standin::xml {

// A parsed document; its nodes live as long as it does.
class Dom {
public:
    using Node = const void*;

    // Null when the text is not a well-formed document, or when it carries a
    // document type declaration (no DTD is ever processed). The declared
    // encoding is ignored: the text is already UTF-16.
    static std::unique_ptr<Dom> Parse(std::u16string_view text);

    virtual ~Dom() = default;
    virtual Node Root() = 0;
    // The elements on a '/'-separated path of child element names relative to
    // context, in document order. False when the path cannot be evaluated.
    virtual bool Select(Node context, std::u16string_view path, std::vector<Node>* out) = 0;
    // False when the element has no such attribute.
    virtual bool Attribute(Node element, std::u16string_view name, std::u16string* out) = 0;
    // The element's text content.
    virtual bool Text(Node element, std::u16string* out) = 0;
};

}  // namespace standin::xml
