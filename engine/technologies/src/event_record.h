// The event-record decoder: the plug-in's door for the engine's encoded
// event records. Every length and offset of a record is checked against the
// bytes really there before anything is read or allocated.
#pragma once

#include <cstdint>
#include <vector>

#include <tarv/agent/engine_events.h>

namespace vebmdt {

// Decodes `size` bytes of one encoded record into `out` (zeroed by the
// caller). False when the record is rejected: shorter than its header, a
// kind that is not decoded, or a sub-kind its kind does not take; a rejected
// record holds nothing to release.
//
// The item list ends at an item of length 0, at the end of the bytes, and at
// an item whose header or data does not fit in what is left (what was decoded
// before it stays). A number item shorter than its number is skipped; a text
// is copied up to its NUL or the end of its item, whichever comes first.
bool DecodeEventRecord(const void* bytes, uint32_t size, TarvEventRecord* out);

// Frees the texts the record's kind gives it; the 72-byte block stays.
void ReleaseDecodedTexts(TarvEventRecord* record);

// Frees the texts, then the block.
void FreeDecodedRecord(TarvEventRecord* record);

// "%d.%d.%d.%d" of the four bytes in memory order, in a block from Qmalloc;
// null without memory.
char16_t* FormatIPv4(const uint8_t bytes[4]);

// Decodes every event of a type-2 sample, in list order, appending each
// accepted record to `out` (the caller owns them). 0 when at least one was
// appended; otherwise `out` is unchanged and the answer is
// TARV_E_OUTOFMEMORY when memory alone kept the sample's records out, else
// TARV_E_FAIL. Never raises.
TarvResult DecodeAllEvents(ISample* sample, std::vector<TarvEventRecord*>& out);

}  // namespace vebmdt
