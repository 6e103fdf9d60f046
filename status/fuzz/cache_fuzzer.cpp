// Reads arbitrary bytes as the status cache and as the policy file, in the
// encodings the profile functions know, through the plug-in's own readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tarv/agent/zutalloc.h>
#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/registry.h>
#include <tarv/sim/time.h>

#include "cache.h"
#include "release.h"

namespace {
const std::u16string kFolder = u"C:\\Agent";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    sim::Reset();
    sim::SetSystemTime(1700000000);
    sim::SetRegString(false, u"SOFTWARE\\Vorna Software\\Setup", u"Path", kFolder);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool policy = (data[0] & 1) != 0;
    sim::SetFile(kFolder + (policy ? u"\\ZelkWorks\\Policies.ini" : u"\\ZelkWorks\\Diagnostic.ini"), bytes);
    if (policy) {
        zelk::LocalConfigurationInForce();
        return 0;
    }
    auto* record = static_cast<zelk::ProtectionStatus*>(Qcalloc(1, sizeof(zelk::ProtectionStatus), 0));
    if (record == nullptr) return 0;
    const int age = zelk::ReadCache(record);
    if (age < 0 || age > 2) __builtin_trap();
    if (record->ProtectionCount > zelk::kProtectionSlots) __builtin_trap();
    // Every element the counts promise is there to be read.
    for (uint32_t i = 0; i < record->ProtectionCount; ++i) (void)record->Protections[i].Activated;
    for (uint32_t i = 0; i < record->SigFileCount; ++i) (void)record->SigFiles[i].Type;
    for (uint32_t i = 0; i < record->CommStatsCount; ++i) (void)record->CommStats[i].TotalTime;
    for (uint32_t i = 0; i < record->CommStatusCount; ++i) (void)record->CommStatus[i].Offline;
    zelk::ReleaseProtectionStatus(record);
    Qfree(record);
    return 0;
}
