// The last good protection-status record, kept in ZelkWorks\Diagnostic.ini
// under the install folder, and the local configuration period of
// ZelkWorks\Policies.ini.
#pragma once

#include "zelk.h"

namespace zelk {

inline constexpr int64_t kCacheMaxAgeSeconds = 14400;

// What the reader answers.
inline constexpr int kCacheRecent = 0;
inline constexpr int kCacheMissing = 1;  // the record holds the built-in default
inline constexpr int kCacheOld = 2;      // at least 14,400 s old, or not to be trusted whole

// Writes the whole file beside the cache and moves it over it: a reader
// sees the old cache or the new one, never part of one. Failures only leave
// the old cache.
void WriteCache(const ProtectionStatus* record);
// Releases the record's arrays, then fills it from the cache.
int ReadCache(ProtectionStatus* record);
// True while Policies.ini announces a local configuration that has not
// expired; an expired one is removed from the file.
bool LocalConfigurationInForce();

// "%d-%d-%d %d:%d" as day, month, year, hour and minute, as the C library's
// scanf reads it: fields not read stay 0. Answers the fields read.
int ParsePolicyDate(const char16_t* text, int32_t fields[5]);

}  // namespace zelk
