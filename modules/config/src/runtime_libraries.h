// The agent's libraries this module binds at run time, each only while it
// is used: the machine-id library QORMuid and the signature-extractor
// library BIRQDSEX. A library is loaded by its first hold and unloaded by the
// release that gives the last one back; loading, releasing, the count, the
// module and the entry points change together under the library's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarv/agent/birqdsex.h>
#include <tarv/agent/qormuid.h>
#include <tarv/framework/lock.h>
#include <tarv/platform/module.h>

namespace ctrlcfg {

class RuntimeLibrary {
public:
    // Bound by name, in this order, all required.
    RuntimeLibrary(const char16_t* fileName, const char* const* entryNames, size_t entryCount);
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // One hold: true when the library is loaded with every entry point, from
    // folder (joined with the file name as it stands) or, with a null or
    // empty folder, from this module's own folder. Give it back with Release.
    bool Load(const char16_t* folder);
    // Gives a hold back; without one, nothing changes.
    void Release();

    // An entry point, valid while the caller holds the library.
    void* Entry(size_t index) const { return entries_[index]; }
    int32_t UseCount();

    static constexpr size_t kMaxEntries = 5;
    static constexpr size_t kMaxPath = 2048;  // units, with the file name

private:
    void Clear() TARV_REQUIRES(lock_);

    const char16_t* fileName_;
    const char* const* entryNames_;
    size_t entryCount_;
    CLock lock_;
    int32_t count_ TARV_GUARDED_BY(lock_) = 0;
    plat::Module* module_ TARV_GUARDED_BY(lock_) = nullptr;
    // Written under the lock as the count leaves or comes back to 0; read by
    // a holder without it (nothing changes them while a hold is out).
    void* entries_[kMaxEntries] = {};
};

// This module's folder, with its trailing separator, into buffer (units):
// false when the module or its path cannot be had whole.
bool GetOwnModuleFolder(char16_t* buffer, size_t size);

// QORMuid.dll: qorMuid_InitLibrary, _ReleaseLibrary, _GetMuid, _IsThisMyMuid,
// _CalculateAndSetMuid.
RuntimeLibrary& MachineIdLibrary();
enum MachineIdEntry : size_t { kMuidInit, kMuidRelease, kMuidGet, kMuidIsMine, kMuidCalculate };
inline bool LoadMachineIdLibrary(const char16_t* folder) { return MachineIdLibrary().Load(folder); }

// BIRQDSEX.dll: BIRQDSEX_InitLibrary, _ReleaseLibrary, _GetSignExtractor.
RuntimeLibrary& SignExtractorLibrary();
enum SignExtractorEntry : size_t { kDsexInit, kDsexRelease, kDsexGetExtractor };
inline bool LoadSignExtractorLibrary(const char16_t* folder) { return SignExtractorLibrary().Load(folder); }

template <class Fn>
Fn EntryAs(RuntimeLibrary& library, size_t index) {
    return reinterpret_cast<Fn>(library.Entry(index));
}

}  // namespace ctrlcfg
