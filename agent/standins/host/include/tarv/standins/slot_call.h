// Calls an operation by its slot number through the object's table pointer,
// as a caller built by another compiler does: thiscall with 4-byte slots on
// i686, the default convention with 8-byte slots natively and on x86_64.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define TARV_TEST_THISCALL __attribute__((thiscall))
#else
#define TARV_TEST_THISCALL
#endif

namespace tarv_test {

template <class R, class... A>
R Slot(void* object, int slot, A... args) {
    using Fn = R(TARV_TEST_THISCALL*)(void*, A...);
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}

}  // namespace tarv_test
