// Reference-counted interfaces of the product's own kind, their identifiers,
// the result codes and the owning pointer TarvPtr<T>.
//
// Binary rules every interface here and in the modules follows:
// - the first three slots are AddRef, Release, QueryInterface;
// - no virtual destructor (GCC would give it two slots); where a destructor
//   slot is part of the contract it is the explicit operation
//   DeletingDestructor(flags), flag bit 0 meaning "free the memory";
// - slots the contract does not name are declared as placeholders
//   (ReservedN) so that later slots keep their numbers;
// - member functions use the compiler's default convention (thiscall on i686).
// Every interface carries its identifier as the static member kIid, declared
// once here or in its own header; TarvPtr<T>::QueryFrom and TarvQuery use it.
#pragma once

#include <cstdint>

#include <tarv/platform/sync.h>

// ---- interface identifiers ------------------------------------------------

// 128 bits as four 32-bit words: the identifier's 16 bytes in memory order,
// each group of four read little-endian. Passed by value, compared word by word.
struct TarvIid {
    uint32_t w0;
    uint32_t w1;
    uint32_t w2;
    uint32_t w3;

    friend constexpr bool operator==(const TarvIid& a, const TarvIid& b) {
        return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
    }
};
static_assert(sizeof(TarvIid) == 16);

// ---- result codes ---------------------------------------------------------

// 0 is success; a value with the top bit set is a failure (test for < 0).
using TarvResult = int32_t;

constexpr TarvResult TarvCode(uint32_t v) { return static_cast<TarvResult>(v); }

inline constexpr TarvResult TARV_S_OK = 0;
inline constexpr TarvResult TARV_E_FAIL = TarvCode(0x80000000u);
inline constexpr TarvResult TARV_E_INVALIDARG = TarvCode(0x80000101u);
inline constexpr TarvResult TARV_E_OUTOFMEMORY = TarvCode(0x80000102u);
inline constexpr TarvResult TARV_E_NOINTERFACE = TarvCode(0x80000103u);
inline constexpr TarvResult TARV_E_READONLY = TarvCode(0x80000104u);
inline constexpr TarvResult TARV_E_BUFFERTOOSMALL = TarvCode(0x80000105u);
inline constexpr TarvResult TARV_E_BADDATA = TarvCode(0x80000106u);
inline constexpr TarvResult TARV_E_NOTHANDLED = TarvCode(0x80000109u);
inline constexpr TarvResult TARV_E_NOOBJECT = TarvCode(0x8000010Bu);
inline constexpr TarvResult TARV_E_NULLOBJECT = TarvCode(0x8000010Du);
inline constexpr TarvResult TARV_E_UNKNOWNITEM = TarvCode(0x8000010Eu);
inline constexpr TarvResult TARV_E_WRONGTYPE = TarvCode(0x80000110u);
inline constexpr TarvResult TARV_E_NOTAVAILABLE = TarvCode(0x80000403u);
inline constexpr TarvResult TARV_E_REJECTED = TarvCode(0x80000404u);
inline constexpr TarvResult TARV_E_WRITEONLY = TarvCode(0x80000405u);
inline constexpr TarvResult TARV_E_NOTSET = TarvCode(0x80000406u);

constexpr bool TarvFailed(TarvResult r) { return r < 0; }
constexpr bool TarvSucceeded(TarvResult r) { return r >= 0; }

// ---- ITarvInterface -------------------------------------------------------

struct ITarvInterface {
    // Never answered by a framework class; declared so that hosts can name it.
    static constexpr TarvIid kIid = {0x620983CCu, 0x9448DB4Eu, 0x6ECAD5B2u, 0x4D8952D1u};

    virtual int32_t AddRef() = 0;                                      // 0
    virtual int32_t Release() = 0;                                     // 1
    virtual TarvResult QueryInterface(TarvIid iid, void** out) = 0;    // 2

protected:
    ~ITarvInterface() = default;
};

// The QueryInterface steps every framework class follows, for an object that
// answers `iid` with `view` (already cast to the interface asked for).
// `counted` says whether the view is reference-counted (AddRef before handing
// it out) or a plain view owned by the object.
template <class Object>
TarvResult TarvAnswer(Object* self, void* view, void** out, bool counted) {
    if (out == nullptr) {
        return TARV_E_INVALIDARG;
    }
    if (self == nullptr) {
        *out = nullptr;
        return TARV_E_NULLOBJECT;
    }
    if (counted) {
        self->AddRef();
    }
    *out = view;
    return TARV_S_OK;
}

// Interlocked reference count; starts at 1 (a creator hands out one reference).
class TarvRefCount {
public:
    int32_t Increment() { return plat::InterlockedIncrement(&count_); }
    int32_t Decrement() { return plat::InterlockedDecrement(&count_); }
    int32_t Value() const { return __atomic_load_n(&count_, __ATOMIC_SEQ_CST); }

private:
    volatile int32_t count_ = 1;
};

// ---- TarvPtr<T> -----------------------------------------------------------

// Owning pointer to a reference-counted interface. Assigning a raw pointer
// adopts the reference that comes with it.
template <class T>
class TarvPtr {
public:
    TarvPtr() = default;
    explicit TarvPtr(T* adopt) : p_(adopt) {}
    TarvPtr(const TarvPtr&) = delete;
    TarvPtr& operator=(const TarvPtr&) = delete;
    TarvPtr(TarvPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~TarvPtr() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }

    // Adopts `adopt`; the old pointer is released after the holder is nulled.
    TarvPtr& operator=(T* adopt) {
        if (adopt != p_) {
            T* old = p_;
            p_ = nullptr;
            if (old != nullptr) {
                old->Release();
            }
            p_ = adopt;
        }
        return *this;
    }

    TarvPtr& operator=(TarvPtr&& other) noexcept {
        if (&other != this) {
            T* taken = other.p_;
            other.p_ = nullptr;
            T* old = p_;
            p_ = nullptr;
            if (old != nullptr) {
                old->Release();
            }
            p_ = taken;
        }
        return *this;
    }

    // Nulls the holder first, so a re-entrant Release sees it empty.
    void Reset() {
        T* old = p_;
        p_ = nullptr;
        if (old != nullptr) {
            old->Release();
        }
    }

    // Releases the held pointer, asks the source for T's identifier (null on
    // failure), then releases and empties the source.
    template <class U>
    void QueryFrom(TarvPtr<U>& source) {
        Reset();
        if (source.Get() != nullptr) {
            void* got = nullptr;
            if (source.Get()->QueryInterface(T::kIid, &got) >= 0) {
                p_ = static_cast<T*>(got);
            }
        }
        source.Reset();
    }

    // Gives up ownership without releasing.
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Out argument for calls that hand back a new reference; the holder must be empty.
    T** Out() { return &p_; }

private:
    T* p_ = nullptr;
};

// QueryInterface of `source` for T's identifier into a new holder.
template <class T, class U>
TarvPtr<T> TarvQuery(U* source) {
    TarvPtr<T> out;
    if (source != nullptr) {
        void* got = nullptr;
        if (source->QueryInterface(T::kIid, &got) >= 0) {
            out = static_cast<T*>(got);
        }
    }
    return out;
}

// ---- in-place wrappers ----------------------------------------------------

// Lets a framework class T live inside another object or on the stack. Such an
// instance starts with count 1, is used through T's interfaces for its owner's
// scope and is destroyed with T's destructor; nobody releases it to zero.
template <class T>
class TarvInterfaceInPlace : public T {
public:
    using T::T;
};

template <class T>
class TarvSerializableInPlace : public TarvInterfaceInPlace<T> {
public:
    using TarvInterfaceInPlace<T>::TarvInterfaceInPlace;
};
