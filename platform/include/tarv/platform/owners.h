// Owners of what the ports hand out. Each holds one value, closes it with the
// port's own call when it goes, is moved and never copied, and lends its slot
// to the out-parameter that fills it:
//
//   plat::ScopedHandle token;
//   if (!plat::OpenProcessToken(access, token.receive())) return false;
//
// get() reads the value, reset() closes it (and may hold another), release()
// hands it over unclosed, receive() closes it and answers the empty slot.
// Closing keeps the thread's last error as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "tarv/platform/com.h"
#include "tarv/platform/handle.h"
#include "tarv/platform/module.h"
#include "tarv/platform/oleauto.h"
#include "tarv/platform/process.h"
#include "tarv/platform/registry.h"
#include "tarv/platform/services.h"
#include "tarv/platform/sync.h"  // the thread's last error

namespace plat {

// One value of the kind Traits describes: Type, Empty(), IsValid(v), Close(v).
template <class Traits>
class ScopedGeneric {
public:
    using Type = typename Traits::Type;

    ScopedGeneric() noexcept = default;
    explicit ScopedGeneric(Type value) noexcept : value_(value) {}
    ScopedGeneric(ScopedGeneric&& other) noexcept : value_(other.release()) {}
    ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ScopedGeneric(const ScopedGeneric&) = delete;
    ScopedGeneric& operator=(const ScopedGeneric&) = delete;
    ~ScopedGeneric() { reset(); }

    Type get() const noexcept { return value_; }
    bool valid() const noexcept { return Traits::IsValid(value_); }
    explicit operator bool() const noexcept { return valid(); }

    // Closes the value held and holds value. An equal value is a reference
    // of its own (a module loaded twice, one more COM reference): the one
    // held is closed all the same.
    // The thread's last error is what it was: a caller reads the error of
    // the call that failed, not of a close that tidied up after it.
    void reset(Type value = Traits::Empty()) noexcept {
        Type old = value_;
        value_ = value;
        if (Traits::IsValid(old)) {
            const uint32_t error = GetLastError();
            Traits::Close(old);
            SetLastError(error);
        }
    }
    [[nodiscard]] Type release() noexcept {
        Type value = value_;
        value_ = Traits::Empty();
        return value;
    }
    Type* receive() noexcept {
        reset();
        return &value_;
    }

private:
    Type value_ = Traits::Empty();
};

namespace owners {
template <class T, auto CloseFn>
struct PointerTraits {
    using Type = T*;
    static Type Empty() noexcept { return nullptr; }
    static bool IsValid(Type p) noexcept { return p != nullptr; }
    static void Close(Type p) noexcept { CloseFn(p); }
};
struct HandleTraits {
    using Type = Handle;
    static Type Empty() noexcept { return nullptr; }
    // CreateFileW fails with INVALID_HANDLE_VALUE, most others with null.
    static bool IsValid(Type h) noexcept { return h != nullptr && h != kInvalidHandle; }
    static void Close(Type h) noexcept { CloseHandle(h); }
};
}  // namespace owners

// A kernel object: file, pipe, process, thread, token, event.
using ScopedHandle = ScopedGeneric<owners::HandleTraits>;
using ScopedServiceHandle = ScopedGeneric<owners::PointerTraits<ScHandle, CloseServiceHandle>>;
using ScopedRegKey = ScopedGeneric<owners::PointerTraits<RegKey, RegCloseKey>>;
using ScopedModule = ScopedGeneric<owners::PointerTraits<Module, FreeLibrary>>;
// A block from CoTaskMemAlloc, as COM methods hand out texts.
template <class T>
using ScopedCoMem = ScopedGeneric<owners::PointerTraits<T, CoTaskMemFree>>;
// A block from LocalAlloc, as CommandLineToArgvW hands out its array.
template <class T>
using ScopedLocalMemory = ScopedGeneric<owners::PointerTraits<T, LocalFree>>;

// One reference on a COM object.
template <class T>
class ComPtr : public ScopedGeneric<owners::PointerTraits<T, Release>> {
    using Base = ScopedGeneric<owners::PointerTraits<T, Release>>;

public:
    using Base::Base;

    // The slot as CoCreateInstance and QueryInterface fill it.
    void** receiveVoid() noexcept { return reinterpret_cast<void**>(this->receive()); }
    template <class U>
    HResult queryInterface(const Guid& iid, ComPtr<U>* out) const {
        return QueryInterface(this->get(), iid, out->receiveVoid());
    }
};

namespace owners {
using BstrBase = ScopedGeneric<PointerTraits<char16_t, SysFreeString>>;
}
class ScopedBstr : public owners::BstrBase {
public:
    using owners::BstrBase::BstrBase;

    // Holds a copy of text; false, holding nothing, when it cannot be had.
    bool allocate(std::u16string_view text) noexcept {
        reset(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size())));
        return valid();
    }
    uint32_t length() const noexcept { return SysStringLen(get()); }
};

// A VARIANT, always initialised, cleared when it goes.
class ScopedVariant {
public:
    ScopedVariant() noexcept { VariantInit(&v_); }
    ScopedVariant(ScopedVariant&& other) noexcept : ScopedVariant() { Take(other); }
    ScopedVariant& operator=(ScopedVariant&& other) noexcept {
        if (this != &other) {
            reset();
            Take(other);
        }
        return *this;
    }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    ~ScopedVariant() { VariantClear(&v_); }

    const Variant& get() const noexcept { return v_; }
    uint16_t type() const noexcept { return v_.vt; }

    void reset() noexcept {
        const uint32_t error = GetLastError();
        VariantClear(&v_);
        VariantInit(&v_);
        SetLastError(error);
    }
    // Clears what is held and takes over what value holds.
    void reset(const Variant& value) noexcept {
        reset();
        v_ = value;
    }
    // Hands the contents over uncleared; this one is left empty.
    [[nodiscard]] Variant release() noexcept {
        Variant value = v_;
        VariantInit(&v_);
        return value;
    }
    Variant* receive() noexcept {
        reset();
        return &v_;
    }

    // A BSTR copy of text; false, holding nothing, when it cannot be had.
    bool setText(std::u16string_view text) noexcept {
        ScopedBstr s;
        if (!s.allocate(text)) {
            reset();
            return false;
        }
        reset();
        v_.vt = kVtBstr;
        v_.bstrVal = s.release();
        return true;
    }
    void setInt32(int32_t value) noexcept {
        reset();
        v_.vt = kVtI4;
        v_.lVal = value;
    }
    // VariantCopy: a BSTR is duplicated, an interface gains a reference.
    HResult copyFrom(const Variant& source) noexcept { return VariantCopy(&v_, &source); }

private:
    void Take(ScopedVariant& other) noexcept {
        v_ = other.v_;
        VariantInit(&other.v_);
    }

    Variant v_;
};

// One successful CoInitialize or CoInitializeEx of this thread, balanced by
// CoUninitialize. S_FALSE (already initialised) is balanced too.
class ScopedComInit {
public:
    ScopedComInit() noexcept = default;
    static ScopedComInit Apartment() noexcept { return ScopedComInit(CoInitialize()); }
    static ScopedComInit WithFlags(uint32_t coinit) noexcept { return ScopedComInit(CoInitializeEx(coinit)); }
    ScopedComInit(ScopedComInit&& other) noexcept : hr_(other.hr_) { other.hr_ = kNone; }
    ScopedComInit& operator=(ScopedComInit&& other) noexcept {
        if (this != &other) {
            reset();
            hr_ = other.hr_;
            other.hr_ = kNone;
        }
        return *this;
    }
    ScopedComInit(const ScopedComInit&) = delete;
    ScopedComInit& operator=(const ScopedComInit&) = delete;
    ~ScopedComInit() { reset(); }

    HResult result() const noexcept { return hr_; }
    bool initialized() const noexcept { return Succeeded(hr_); }
    // Hands the initialisation over unbalanced, as release() does a value:
    // for one made on another thread, which alone may balance it.
    [[nodiscard]] HResult release() noexcept {
        const HResult hr = hr_;
        hr_ = kNone;
        return hr;
    }
    void reset() noexcept {
        if (Succeeded(hr_)) {
            const uint32_t error = GetLastError();
            CoUninitialize();
            SetLastError(error);
        }
        hr_ = kNone;
    }

private:
    static constexpr HResult kNone = kEFail;
    explicit ScopedComInit(HResult hr) noexcept : hr_(hr) {}
    HResult hr_ = kNone;
};

}  // namespace plat
