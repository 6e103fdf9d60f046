// The host's XML service: a parser the caller queries from ITarvHost, one per
// query, for one document. Paths are '/'-separated steps of child element
// names relative to the element asked. Slot orders are the host's; the
// unnamed ones are placeholders.
//
// Ownership: the service ends with its Release (slot 7) together with its
// document and every element of it; lists and attributes end with their own
// Release; elements are never released.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>

struct IXmlElement;

struct IXmlAttribute {
    virtual TarvResult Reserved0() { return TARV_E_FAIL; }  // 0
    // Valid until Release.
    virtual const char16_t* Text() = 0;                     // 1
    virtual TarvResult Reserved2() { return TARV_E_FAIL; }  // 2
    virtual TarvResult Reserved3() { return TARV_E_FAIL; }  // 3
    virtual void Release() = 0;                             // 4

protected:
    ~IXmlAttribute() = default;
};

struct IXmlNodeList {
    virtual TarvResult Reserved0() { return TARV_E_FAIL; }  // 0
    // Null past the end.
    virtual IXmlElement* Item(uint32_t index) = 0;          // 1
    virtual uint32_t Count() = 0;                           // 2
    virtual TarvResult Reserved3() { return TARV_E_FAIL; }  // 3
    virtual void Release() = 0;                             // 4

protected:
    ~IXmlNodeList() = default;
};

struct IXmlElement {
    virtual TarvResult Reserved0() { return TARV_E_FAIL; }  // 0
    // The element as the node whose children SelectNodes walks.
    virtual IXmlElement* Node() = 0;                        // 1
    virtual TarvResult Reserved2() { return TARV_E_FAIL; }  // 2
    virtual TarvResult Reserved3() { return TARV_E_FAIL; }  // 3
    virtual TarvResult Reserved4() { return TARV_E_FAIL; }  // 4
    // The first element on the path, in document order; false, out null, for none.
    virtual bool SelectNode(const char16_t* path, IXmlElement** out) = 0;     // 5
    // Every element on the path, in document order (an empty list for none).
    virtual bool SelectNodes(const char16_t* path, IXmlNodeList** out) = 0;   // 6
    // False, out null, when the element has no such attribute.
    virtual bool Attribute(const char16_t* name, IXmlAttribute** out) = 0;    // 7
    virtual TarvResult Reserved8() { return TARV_E_FAIL; }   // 8
    virtual TarvResult Reserved9() { return TARV_E_FAIL; }   // 9
    virtual TarvResult Reserved10() { return TARV_E_FAIL; }  // 10
    virtual TarvResult Reserved11() { return TARV_E_FAIL; }  // 11
    virtual TarvResult Reserved12() { return TARV_E_FAIL; }  // 12
    virtual TarvResult Reserved13() { return TARV_E_FAIL; }  // 13
    virtual TarvResult Reserved14() { return TARV_E_FAIL; }  // 14
    virtual TarvResult Reserved15() { return TARV_E_FAIL; }  // 15
    virtual TarvResult Reserved16() { return TARV_E_FAIL; }  // 16
    virtual TarvResult Reserved17() { return TARV_E_FAIL; }  // 17
    virtual TarvResult Reserved18() { return TARV_E_FAIL; }  // 18
    virtual TarvResult Reserved19() { return TARV_E_FAIL; }  // 19
    virtual TarvResult Reserved20() { return TARV_E_FAIL; }  // 20
    virtual TarvResult Reserved21() { return TARV_E_FAIL; }  // 21
    virtual TarvResult Reserved22() { return TARV_E_FAIL; }  // 22
    virtual TarvResult Reserved23() { return TARV_E_FAIL; }  // 23
    virtual TarvResult Reserved24() { return TARV_E_FAIL; }  // 24
    virtual TarvResult Reserved25() { return TARV_E_FAIL; }  // 25
    // The element's text content as a decimal integer; false when it has none.
    virtual bool ReadValue(int32_t* out) = 0;                                 // 26

protected:
    ~IXmlElement() = default;
};

struct IXmlDocument {
    virtual TarvResult Reserved0() { return TARV_E_FAIL; }  // 0
    virtual IXmlElement* Root() = 0;                        // 1

protected:
    ~IXmlDocument() = default;
};

// No count: a new parser for each query of the host, ended by Release.
struct IXmlService {
    static constexpr TarvIid kIid = {0x43019709u, 0x02405163u, 0xCF18AEA6u, 0x83BEB8D7u};

    virtual TarvResult Reserved0() { return TARV_E_FAIL; }  // 0
    virtual TarvResult Reserved1() { return TARV_E_FAIL; }  // 1
    // True when the text, from its first '<', is a well-formed document.
    virtual bool Parse(const char16_t* text) = 0;           // 2
    virtual TarvResult Reserved3() { return TARV_E_FAIL; }  // 3
    // The parsed document; null before a successful Parse.
    virtual IXmlDocument* Document() = 0;                   // 4
    virtual TarvResult Reserved5() { return TARV_E_FAIL; }  // 5
    virtual TarvResult Reserved6() { return TARV_E_FAIL; }  // 6
    virtual void Release() = 0;                             // 7

protected:
    ~IXmlService() = default;
};
