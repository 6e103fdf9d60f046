// Control API of the simulated WMI: namespaces, their classes and instances.
// Native build only. After Reset the machine has no namespace at all; the
// locator's class is always registered.
//
// The repository behaves as the real one does where the system relies on it:
// ConnectServer fails with WBEM_E_INVALID_NAMESPACE for a namespace that is
// not there; ExecQuery takes "WQL" only, "SELECT * FROM <class>" with at most
// one "WHERE <property> = '<text>'" or "WHERE <property> LIKE '<pattern>'"
// (case-blind, % and _ wildcards); an object from GetObject, SpawnInstance or
// the enumerator is a copy; Put checks the property and its type; PutInstance
// replaces the stored instance whole (a property not set is stored as NULL),
// honours WBEM_FLAG_CREATE_ONLY and WBEM_FLAG_UPDATE_ONLY and refuses a NULL
// key; DeleteInstance takes <class>.<key>="<value>".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// A property's value as stored: vt is VT_NULL, VT_BSTR, VT_BOOL or VT_I4.
struct WmiValue {
    uint16_t vt = 1;
    std::u16string text;   // VT_BSTR
    int32_t number = 0;    // VT_BOOL: the 16-bit value as given; VT_I4
    bool operator==(const WmiValue&) const = default;
};
WmiValue WmiText(const std::u16string& text);
WmiValue WmiBool(int16_t raw);
// Property name (as the class spells it) -> value, every property of the class.
using WmiInstance = std::map<std::u16string, WmiValue>;

// path as ConnectServer names it without "\\.\": "root\SecurityCenter".
void AddWmiNamespace(const std::u16string& path);
// properties: name -> the VT its values take (VT_BSTR, VT_BOOL or VT_I4).
void AddWmiClass(const std::u16string& ns, const std::u16string& className, const std::u16string& key,
                 const std::map<std::u16string, uint16_t>& properties);
// values: some properties of the class by name; the others are NULL.
void AddWmiInstance(const std::u16string& ns, const std::u16string& className, const WmiInstance& values);
std::vector<WmiInstance> WmiInstances(const std::u16string& ns, const std::u16string& className);

}  // namespace sim
