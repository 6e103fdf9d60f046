// The agent's allocator library zutalloc as its callers see it: the heap of
// vebMDT and ZelkDiag, and of every block they hand to their hosts. C calling
// convention. The trailing word is a pool number the callers pass as 0 (or
// 1); blocks of every pool go back through Qfree.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  define ZUTALLOC_CDECL __cdecl
#  if defined(ZUTALLOC_BUILDING)
#    define ZUTALLOC_API __declspec(dllexport)
#  else
#    define ZUTALLOC_API __declspec(dllimport)
#  endif
#else
#  define ZUTALLOC_CDECL
#  define ZUTALLOC_API __attribute__((visibility("default")))
#endif

extern "C" {

// A block of at least `size` bytes, or null when no memory is left.
ZUTALLOC_API void* ZUTALLOC_CDECL Qmalloc(size_t size, uint32_t pool);

// count * size zeroed bytes, or null when no memory is left or the product
// overflows.
ZUTALLOC_API void* ZUTALLOC_CDECL Qcalloc(size_t count, size_t size, uint32_t pool);

// A copy of a NUL-terminated wide text with its terminator; null for a null
// text or when no memory is left.
ZUTALLOC_API char16_t* ZUTALLOC_CDECL Qwcsdup(const char16_t* text);

// Frees a block of the three functions above; null does nothing.
ZUTALLOC_API void ZUTALLOC_CDECL Qfree(void* block);

}  // extern "C"
