// The three IUnknown slots of any COM-shaped object, called as COM callers
// call them: through the object's table of functions, whatever its class.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace sim::detail {

inline plat::HResult ComQueryInterface(void* object, const plat::Guid& iid, void** out) {
    using Fn = plat::HResult (*)(void*, const plat::Guid&, void**);
    return (*static_cast<Fn**>(object))[0](object, iid, out);
}
inline uint32_t ComAddRef(void* object) {
    using Fn = uint32_t (*)(void*);
    return (*static_cast<Fn**>(object))[1](object);
}
inline uint32_t ComRelease(void* object) {
    using Fn = uint32_t (*)(void*);
    return (*static_cast<Fn**>(object))[2](object);
}

}  // namespace sim::detail
