// Shared state of the simulated Windows behind the system-action ports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel.h"
#include "tarv/platform/wintypes.h"
#include "tarv/sim/sysaction.h"

namespace sim::detail {

std::string Utf8(std::u16string_view s);
std::u16string Lower(std::u16string_view s);
std::string GuidText(const plat::Guid& g);

// Appends "op detail" to the call log and answers the failure injected for
// "op detail" or "op", if any.
std::optional<int64_t> Call(const std::string& op, const std::string& detail = {});

// COM objects: QueryInterface answers the same object for every interface it
// implements.
struct ComObject {
    ComObject();
    virtual ~ComObject();
    virtual bool Implements(const plat::Guid& iid) const = 0;
    int32_t refs = 1;
};
inline ComObject* Com(void* p) { return static_cast<ComObject*>(p); }
template <class T>
T* ComAs(void* p) {
    return dynamic_cast<T*>(Com(p));
}

// The \\?\Volume{...}\ name of the volume mounted at root.
std::u16string VolumeNameOf(std::u16string_view root);
char16_t* TaskString(std::u16string_view text);  // CoTaskMem block
void ResetCom();
void ResetState();

}  // namespace sim::detail
