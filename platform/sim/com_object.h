// The simulated COM runtime's objects, shared by the ports built on COM
// (VSS, network configuration).
#pragma once

#include <string_view>

#include "core.h"

namespace sim::detail {

inline constexpr plat::Guid kIidIUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr plat::HResult kCoENotInitialized = static_cast<plat::HResult>(0x800401F0u);

// QueryInterface answers the same object for every interface it implements.
struct ComObject {
    ComObject();
    virtual ~ComObject();
    virtual bool Implements(const plat::Guid& iid) const = 0;
    int32_t refs = 1;
};
inline ComObject* Com(void* p) { return static_cast<ComObject*>(p); }
// Whether p is an object of this runtime alive now (compared, never read).
bool IsComObject(const void* p);
template <class T>
T* ComAs(void* p) {
    return dynamic_cast<T*>(Com(p));
}

// CoCreateInstance of clsid calls create; create answers null while the
// class is not registered. Called once per class at load.
bool RegisterComClass(const plat::Guid& clsid, ComObject* (*create)());

char16_t* TaskString(std::u16string_view text);  // CoTaskMem block

// Whether the calling thread initialised COM and has not balanced it.
bool ComInitialized();

// True for a live object of the simulated runtime. Any other pointer handed
// to OLE automation is a COM object of some other maker (an agent library's
// stand-in), reached through its own IUnknown slots.
bool IsComObject(const void* p);

}  // namespace sim::detail

// A failure injected for the call answers its HRESULT from the method.
#define SIM_FAIL(op, text) \
    if (auto f_ = ::sim::detail::Call(op, text)) return static_cast<plat::HResult>(*f_)

// A method of a COM object: as SIM_FAIL, then CO_E_NOTINITIALIZED when the
// calling thread has not initialised COM (or has uninitialised it since).
#define SIM_COM_METHOD(op, text) \
    SIM_FAIL(op, text);          \
    if (!::sim::detail::ComInitialized()) return ::sim::detail::kCoENotInitialized
