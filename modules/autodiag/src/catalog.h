// CDiagnosticCatalog: the diagnostic items the product ships as the text
// resource "DovazCatalog": the order a cycle checks them in, the weight of
// each error, the logical groups. Filled once at Start, before any other
// user, and read-only until the manager ends: its queries take no lock, so
// a holder of the Security Center lock may read it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tarv/agent/resource.h>
#include <tarv/agent/xml.h>

namespace autodiag {

struct CatalogError {
    int32_t errorId = 0;
    double percent = 0.0;
    int32_t repairActionId = 0;
    int32_t repairRetryTimes = 0;
    int32_t repairRetryInterval = 0;
    bool breakRecursion = false;
    int32_t ttl = 0;
};

struct CatalogItem {
    int32_t ttl = 0;
    bool polling = false;
    std::vector<CatalogError> errors;  // document order
};

// The catalog's value conversions, independent of the C locale.
// Decimal integer after optional white space and sign, up to the first other
// character; no digit gives 0; out of range gives the nearest int32.
int32_t CatalogInteger(std::u16string_view text);
// The same with a fraction and an exponent.
double CatalogDecimal(std::u16string_view text);
// True exactly for "true".
bool CatalogBool(std::u16string_view text);

class CDiagnosticCatalog {
public:
    // Lists longer than this are cut: the manager's record count is 16 bits.
    static constexpr size_t kMaxListLength = 0xFFFF;

    // The text "DovazCatalog" from the provider. True when it was read.
    bool LoadText(IResourceProvider* provider);
    // Parses the loaded text through the host's parser, which it releases on
    // every path. True when the catalog is filled.
    bool Parse(IXmlService* parser);

    const std::vector<uint32_t>& Hierarchy() const { return hierarchy_; }
    void HierarchyOrder(std::vector<uint32_t>* out) const { *out = hierarchy_; }
    // Appends the group's items; false when there is no such group.
    bool GroupItems(uint32_t groupId, std::vector<uint32_t>* out) const;
    const std::vector<uint32_t>* Group(uint32_t groupId) const;
    // The smallest group id that lists the item.
    bool GroupOfItem(uint32_t itemId, uint32_t* groupId) const;
    // The last matching error's percent; error id 1 always weighs 0.0.
    // False, out untouched, when the item lists no such error.
    bool PercentOf(uint32_t itemId, int32_t errorId, double* out) const;
    bool FindItem(uint32_t itemId, CatalogItem* out) const;
    bool HasItem(uint32_t itemId) const { return items_.count(itemId) != 0; }
    void Clear();

    int32_t MinGranularityTime() const { return minGranularityTime_; }
    int32_t DefaultTtl() const { return defaultTtl_; }
    size_t ItemCount() const { return items_.size(); }
    size_t GroupCount() const { return groups_.size(); }

private:
    bool Fill(IXmlElement* root);

    std::vector<char16_t> text_;
    int32_t minGranularityTime_ = 0;
    int32_t defaultTtl_ = 0;
    std::map<uint32_t, CatalogItem> items_;
    std::map<uint32_t, std::vector<uint32_t>> groups_;
    std::vector<uint32_t> hierarchy_;
};

}  // namespace autodiag
