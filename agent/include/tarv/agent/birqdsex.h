// The agent's signature-extractor library BIRQDSEX.dll, bound at run time by
// name. Its calling convention is not given to us: C functions (cdecl), as
// the agent's machine-id library, and its stand-in is built the same way.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  define BIRQDSEX_CDECL __cdecl
#else
#  define BIRQDSEX_CDECL
#endif

// The library's signature extractor: an object the library owns. Slot 0 is
// the library's own and never called; slot 1 looks at a file (C++ member
// call, thiscall on i686 on both compilers).
struct IBirqSignExtractor {
    virtual void Reserved0() = 0;  // 0
    // 0 when the file is a signed executable. `output` is an area of
    // kSignExtractorOutputSize bytes the library may fill; flags 0.
    virtual int32_t ExtractSignature(const char16_t* path, void* output, uint32_t flags) = 0;  // 1

protected:
    ~IBirqSignExtractor() = default;
};

inline constexpr uint32_t kSignExtractorOutputSize = 884;

extern "C" {
// version 1; nonzero when the library is ready.
typedef int32_t(BIRQDSEX_CDECL* BirqdsexInitLibraryFn)(int32_t version);
typedef void(BIRQDSEX_CDECL* BirqdsexReleaseLibraryFn)();
typedef IBirqSignExtractor*(BIRQDSEX_CDECL* BirqdsexGetSignExtractorFn)();
}

inline constexpr char16_t kBirqdsexFileName[] = u"BIRQDSEX.dll";
