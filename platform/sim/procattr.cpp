// Simulated process and thread attribute lists: kernel32's three functions,
// as Vista and later have them. The list lives in the caller's memory; the
// simulation knows it by address and keeps each value's address, as the
// real list does.
#include <map>
#include <mutex>
#include <string>

#include "core.h"
#include "procattr.h"
#include "tarv/platform/process.h"
#include "tarv/sim/process.h"

namespace sim {
namespace detail {
namespace {

// Keeps a table from the address of a caller's list to the values set in it. Initialising enters
// an address, updating stores a pointer under an attribute of an entered list, and deleting drops
// the entry. Launch in process.cpp then asks AttributeListInitialized and AttributeListValue about
// the list a start was given. One mutex guards the table and each function locks it for itself, so
// none of them may call another while holding it.
constexpr uint32_t kErrorBadLength = 24;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorGenFailure = 31;
constexpr size_t kListHeader = 16, kPerAttribute = 24;

struct List {
    uint32_t capacity;
    // Pairs of address and size by attribute. The value itself stays with the caller and must live
    // as long as the list is read.
    std::map<uintptr_t, std::pair<void*, size_t>> values;
};
struct Lists {
    std::mutex lock;
    std::map<void*, List> live;
};
Lists& A() {
    static auto* lists = new Lists;  // never destroyed, as the call log
    return *lists;
}
const bool g_reset = OnReset([] {
    std::lock_guard<std::mutex> guard(A().lock);
    A().live.clear();
});

int32_t TARV_WINAPI InitializeProcThreadAttributeList(void* list, uint32_t count, uint32_t flags, size_t* size) {
    if (auto f = Call("InitializeProcThreadAttributeList", "", "count=" + std::to_string(count) +
                                                                " size=" + std::to_string(size ? *size : 0)))
        return Fail(static_cast<uint32_t>(*f));
    if (size == nullptr || flags != 0) return Fail(plat::kErrorInvalidParameter);
    const size_t needed = kListHeader + count * kPerAttribute;
    // A null list or a short size is the sizing call: the caller learns the bytes needed and calls
    // again. For one attribute that is 16 + 1 * 24 = 40.
    if (list == nullptr || *size < needed) {
        *size = needed;
        return Fail(plat::kErrorInsufficientBuffer);
    }
    std::lock_guard<std::mutex> guard(A().lock);
    // Initialising an address again replaces its entry, so values set before are gone.
    A().live[list] = List{count, {}};
    return 1;
}

int32_t TARV_WINAPI UpdateProcThreadAttribute(void* list, uint32_t flags, uintptr_t attribute, void* value,
                                              size_t size, void* previous, size_t* returnSize) {
    if (auto f = Call("UpdateProcThreadAttribute", Hex(static_cast<uint32_t>(attribute)),
                      "size=" + std::to_string(size)))
        return Fail(static_cast<uint32_t>(*f));
    std::lock_guard<std::mutex> guard(A().lock);
    auto it = A().live.find(list);
    if (it == A().live.end() || flags != 0 || previous != nullptr || returnSize != nullptr || value == nullptr)
        return Fail(plat::kErrorInvalidParameter);
    if (attribute != plat::kProcThreadAttributeProtectionLevel) return Fail(kErrorNotSupported);
    if (size != sizeof(uint32_t)) return Fail(kErrorBadLength);
    // A full list still takes a new value for an attribute it already holds. As one attribute
    // passes the checks above, this fails just for a list made with count 0.
    if (it->second.values.size() >= it->second.capacity && !it->second.values.count(attribute))
        return Fail(kErrorGenFailure);
    it->second.values[attribute] = {value, size};
    return 1;
}

void TARV_WINAPI DeleteProcThreadAttributeList(void* list) {
    Call("DeleteProcThreadAttributeList");
    std::lock_guard<std::mutex> guard(A().lock);
    A().live.erase(list);
}

const bool g_exports =
    RegisterSystemExport(u"kernel32.dll", "InitializeProcThreadAttributeList",
                         reinterpret_cast<void*>(&InitializeProcThreadAttributeList)) &&
    RegisterSystemExport(u"kernel32.dll", "UpdateProcThreadAttribute",
                         reinterpret_cast<void*>(&UpdateProcThreadAttribute)) &&
    RegisterSystemExport(u"kernel32.dll", "DeleteProcThreadAttributeList",
                         reinterpret_cast<void*>(&DeleteProcThreadAttributeList));

}  // namespace

bool AttributeListInitialized(void* list) {
    std::lock_guard<std::mutex> guard(A().lock);
    return A().live.count(list) != 0;
}

// Leaves *value untouched when it returns false; Launch counts on that to keep its default of 0.
bool AttributeListValue(void* list, uintptr_t attribute, uint32_t* value) {
    std::lock_guard<std::mutex> guard(A().lock);
    auto it = A().live.find(list);
    if (it == A().live.end()) return false;
    auto v = it->second.values.find(attribute);
    if (v == it->second.values.end()) return false;
    *value = *static_cast<const uint32_t*>(v->second.first);
    return true;
}

}  // namespace detail

// Lists initialised and not yet deleted; an address initialised twice counts once.
int32_t LiveAttributeLists() {
    std::lock_guard<std::mutex> guard(detail::A().lock);
    return static_cast<int32_t>(detail::A().live.size());
}

}  // namespace sim
