// Every block of the plug-in comes from the engine's allocator (zutalloc)
// and goes back to it: objects, list nodes and, through the global
// allocation functions of the deliverable, every standard container.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include <tarv/agent/engine.h>

namespace vebmdt {

// The allocation failure the plug-in raises; only its text is ever traced.
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// A raw block from Qmalloc, or null.
inline void* AllocateNoThrow(size_t size) noexcept { return Qmalloc(size, 0); }

inline void FreeIfNotNull(void* block) noexcept {
    if (block != nullptr) {
        Qfree(block);
    }
}

// A T constructed in a block from Qmalloc; raises BadAllocation without
// memory, and passes on what the constructor raises after freeing the block.
template <class T, class... A>
T* QNew(A&&... args) {
    void* block = AllocateNoThrow(sizeof(T));
    if (block == nullptr) {
        throw BadAllocation();
    }
    try {
        return new (block) T(std::forward<A>(args)...);
    } catch (...) {
        Qfree(block);
        throw;
    }
}

// Destroys a T made by QNew and gives its block back.
template <class T>
void QDelete(T* object) noexcept {
    if (object != nullptr) {
        object->~T();
        Qfree(object);
    }
}

}  // namespace vebmdt
