// Before the main pass of an event sample: the event's data copied from the
// sample into the engine's analysis context. After it: context values copied
// back onto the sample, the version strings kept up to date.
#pragma once

#include <cstdint>

#include <tarv/agent/engine_events.h>

#include "event_common.h"

namespace vebmdt {

inline constexpr uint32_t kSubKindPlain = 11001;
inline constexpr uint32_t kSubKindSpecial1 = 11005;
inline constexpr uint32_t kSubKindSpecial2 = 11006;

struct Preparation {
    TarvResult result = 0;
    // Sub-kind 11005 or 11006, known also when the preparation failed.
    bool special = false;
    // The preparation failed for want of memory or because the engine
    // refused a context value: the sample was not one it could not take.
    bool broken = false;
};

// The main-pass preparation, with `owner` the technology's id.
Preparation PrepareMainPass(ISample* sample, NCoordInterface* coordinator, uint32_t owner);

// The event's own blob (before the pre-pass).
TarvResult HandEventBlob(ISample* sample, NCoordInterface* coordinator,
                         TarvAnalysisContext* context);

// A sample value of the store: its reader's answer, *out only on success.
TarvResult ReadNumber(ISampleStore* store, const TarvDataKey& key, int32_t* out);

// Context item 0x1010008 = result 2 of the technology SAMPLE_KEY_ORIGIN
// names, then 0x4010207 = SAMPLE_KEY_EVENT_VALUE11; each when its source is
// there, results not used.
void PassOrigin(ISample* sample, ISampleStore* store, NCoordInterface* coordinator,
                TarvAnalysisContext* context, bool withValue11);
// SAMPLE_KEY_EVENT_VALUE7 to 10 (or 7 alone) to context items 0x30201C9 to 0x30201CC.
void PassSharedTail(ISampleStore* store, NCoordInterface* coordinator,
                    TarvAnalysisContext* context, bool whole);

// The text of item kContextEventText of the event's context (UTF-8) as a Qwcsdup
// copy, or null.
char16_t* ReadEventText(NCoordInterface* coordinator, TarvAnalysisContext* eventContext);

// ---- the result transfer -------------------------------------------------------------

void TransferVersions(const TransferContext& t, VersionStrings& versions);
// Item 0x40101A7 equal to 1 stores 1 under SAMPLE_KEY_FLAG; so does an item
// that cannot be read when `unreadIsSet`.
void TransferFlag(const TransferContext& t, bool unreadIsSet);
void TransferText(const TransferContext& t);
void TransferTextList(const TransferContext& t);
void TransferData(const TransferContext& t);
void TransferObjects(const TransferContext& t);
void TransferValue(const TransferContext& t);

// The whole transfer of the event technology: from the sample's context, the
// version strings, the flag, the text, the text list, the data, the objects,
// the value and the block; then the analysis kept or removed.
void TransferResults(ISample* sample, NCoordInterface* coordinator, uint32_t owner,
                     VersionStrings& versions);

}  // namespace vebmdt
