#include "runtime_libraries.h"

#include <string>

#include <tarv/modules/trace.h>

namespace ctrlcfg {

namespace {
using namespace tarv_module;

// Messages of this file: 1 a library that did not load, 2 one without an
// entry point, 3 this module's folder unknown.
constexpr plat::Guid kTraceFile{
    0x2B7D90E4, 0x61A3, 0x4C58, {0x9F, 0x02, 0x74, 0xE1, 0x3D, 0xC6, 0x58, 0xAB}};

constexpr const char* kMachineIdEntries[] = {"qorMuid_InitLibrary", "qorMuid_ReleaseLibrary",
                                             "qorMuid_GetMuid", "qorMuid_IsThisMyMuid",
                                             "qorMuid_CalculateAndSetMuid"};
constexpr const char* kSignExtractorEntries[] = {"BIRQDSEX_InitLibrary", "BIRQDSEX_ReleaseLibrary",
                                                 "BIRQDSEX_GetSignExtractor"};

// Module-wide, from the module's load to its unload.
RuntimeLibrary g_machineId(kQorMuidFileName, kMachineIdEntries, std::size(kMachineIdEntries));
RuntimeLibrary g_signExtractor(kBirqdsexFileName, kSignExtractorEntries, std::size(kSignExtractorEntries));

}  // namespace

RuntimeLibrary& MachineIdLibrary() { return g_machineId; }
RuntimeLibrary& SignExtractorLibrary() { return g_signExtractor; }

bool GetOwnModuleFolder(char16_t* buffer, size_t size) {
    plat::Module* self = plat::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&GetOwnModuleFolder));
    if (self == nullptr || size < 2) {
        return false;
    }
    char16_t path[260];
    const uint32_t n = plat::GetModuleFileNameW(self, path, 260);
    if (n == 0 || n >= 260) {
        return false;  // a path cut at 260 units names another folder
    }
    std::u16string_view full(path, n);
    const size_t slash = full.find_last_of(u'\\');
    if (slash == std::u16string_view::npos || slash + 2 > size) {
        return false;
    }
    full.substr(0, slash + 1).copy(buffer, slash + 1);
    buffer[slash + 1] = 0;
    return true;
}

RuntimeLibrary::RuntimeLibrary(const char16_t* fileName, const char* const* entryNames, size_t entryCount)
    : fileName_(fileName), entryNames_(entryNames), entryCount_(entryCount) {}

int32_t RuntimeLibrary::UseCount() {
    CLockGuard guard(lock_);
    return count_;
}

void RuntimeLibrary::Clear() {
    for (void*& entry : entries_) {
        entry = nullptr;
    }
}

bool RuntimeLibrary::Load(const char16_t* folder) {
    CLockGuard guard(lock_);
    if (++count_ > 1) {
        return true;
    }
    // The path: the folder given, or this module's, and the file name.
    char16_t path[kMaxPath + 1];
    char16_t own[262];
    const char16_t* dir = folder;
    if (dir == nullptr || dir[0] == 0) {
        if (!GetOwnModuleFolder(own, std::size(own))) {
            Trace(kTraceFile, kError, 3, u"this module's folder is not known: ", Dec{plat::GetLastError()});
            --count_;
            return false;
        }
        dir = own;
    }
    const std::u16string_view a(dir), b(fileName_);
    if (a.size() + b.size() > kMaxPath) {
        --count_;
        return false;
    }
    a.copy(path, a.size());
    b.copy(path + a.size(), b.size());
    path[a.size() + b.size()] = 0;

    module_ = plat::LoadLibraryExW(path, plat::kLoadWithAlteredSearchPath);
    bool bound = module_ != nullptr;
    if (!bound) {
        Trace(kTraceFile, kError, 1, fileName_, u" not loaded: ", Dec{plat::GetLastError()});
    }
    for (size_t i = 0; bound && i < entryCount_; ++i) {
        entries_[i] = plat::GetProcAddress(module_, entryNames_[i]);
        if (entries_[i] == nullptr) {
            char16_t name[64] = {};
            for (size_t k = 0; k + 1 < std::size(name) && entryNames_[i][k] != 0; ++k) {
                name[k] = static_cast<unsigned char>(entryNames_[i][k]);
            }
            Trace(kTraceFile, kError, 2, fileName_, u" has no ", name);
            bound = false;
        }
    }
    if (!bound) {
        --count_;
        Clear();
        if (module_ != nullptr) {
            plat::FreeLibrary(module_);
            module_ = nullptr;
        }
    }
    return bound;
}

void RuntimeLibrary::Release() {
    CLockGuard guard(lock_);
    if (count_ != 0) {
        --count_;
    }
    if (count_ == 0 && module_ != nullptr) {
        plat::FreeLibrary(module_);
        module_ = nullptr;
        Clear();
    }
}

}  // namespace ctrlcfg
