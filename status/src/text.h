// Text between the wide form the agent and Windows use and the narrow forms
// of the record: the ANSI code page (texts, the connectivity URL) and UTF-8
// (the index path). Buffers come from the agent's allocator.
#pragma once

#include <cstdint>
#include <cstddef>

namespace zelk {

// A narrow copy of text (units of it, or up to its terminator when units
// is -1) in the code page, terminated, in a block to Qfree; null on failure.
// *bytes (when given) is its length without the terminator.
char* ToNarrow(const char16_t* text, int32_t units, uint32_t codePage, size_t* bytes = nullptr);
// A wide copy of NUL-terminated ANSI text, in a block to Qfree; null on failure.
char16_t* ToWide(const char* text);

// Writes text into field (capacity bytes, terminator included) in the code
// page, cut at a character boundary when it does not fit. False (the field
// left empty) when it cannot be converted.
bool CopyNarrowCut(const char16_t* text, uint32_t codePage, char* field, size_t capacity);

size_t Length(const char16_t* text);

}  // namespace zelk
