// The records ZelkDiag hands to the status host, in the layout of a 32-bit
// process: pointers are 4 bytes, little-endian. Blocks come from the agent's
// allocator (zutalloc). The host reads them by byte offset, so every offset
// below is part of the plug-in's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <tarv/platform/systemtime.h>

namespace zelk {

// A 4-byte pointer slot. On a 32-bit machine it is the pointer itself;
// natively the stand-in allocator hands out blocks below 4 GiB, so the
// address fits the slot unchanged.
template <class T>
struct Ptr32 {
#if UINTPTR_MAX == 0xFFFFFFFFu
    T* ptr;
    T* get() const { return ptr; }
    static bool fits(T*) { return true; }
    void set(T* p) { ptr = p; }
#else
    uint32_t addr;
    T* get() const { return reinterpret_cast<T*>(static_cast<uintptr_t>(addr)); }
    // False (and the slot left null) for an address above 4 GiB.
    static bool fits(T* p) { return reinterpret_cast<uintptr_t>(p) <= 0xFFFFFFFFu; }
    void set(T* p) { addr = fits(p) ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) : 0; }
#endif
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }
    auto& operator[](size_t i) const
        requires(!std::is_void_v<T>)
    {
        return get()[i];
    }
};
static_assert(sizeof(Ptr32<int>) == 4);

using SystemTime = plat::SystemTime;

struct ProtectionEntry {
    int32_t ProtectionID;
    int32_t UnitID;
    uint8_t Installed;
    uint8_t Started;
    uint8_t Activated;
    uint8_t Coherence;
    int32_t Requirements;
};

struct ProtectionExtra {
    int32_t ProtectionID;
    int32_t Error;
    Ptr32<void> Value;  // 16-byte block, or null
};

struct SigFileEntry {
    int32_t Type;
    int32_t Subtype;
    SystemTime DateTime;
};

struct CommStatEntry {
    int32_t ModuleType;
    uint32_t ErrorCount;
    SystemTime LastErrorDate;
    SystemTime LastSuccessDate;
    uint32_t SuccessCount;
    uint32_t reserved;  // declared, so TotalBytes sits at 48 whatever the ABI aligns 64 bits to
    uint64_t TotalBytes;
    uint64_t TotalTime;
};

struct DataSearchingInfo {
    char IndexPath[1040];  // UTF-8
    uint32_t IndexSize;
    uint32_t IndexMaxSize;
    uint32_t IndexFreeDiskPercent;
    SystemTime LastIndexingDateTime;
    uint32_t lastIndexingElapsedTime;
    uint64_t IndexTermCount;
    uint64_t IndexFileCount;
    int32_t IndexMode;
    uint32_t reserved;
};

struct CommStatusEntry {
    int32_t ModuleType;
    uint8_t Offline;
    uint8_t reserved[3];
};

inline constexpr uint32_t kProtectionSlots = 17;

struct ProtectionStatus {
    char ProductID[256];
    char ProductVersion[20];
    uint8_t InstallPending;
    uint8_t reserved1;
    SystemTime LastSigDate;
    uint8_t reserved2[2];
    uint32_t ProtectionCount;
    Ptr32<ProtectionEntry> Protections;  // kProtectionSlots slots
    char MUID[40];
    uint32_t SigFileCount;
    Ptr32<SigFileEntry> SigFiles;
    Ptr32<ProtectionExtra> ProtectionExtras;  // kProtectionSlots slots
    uint32_t CommStatsCount;
    Ptr32<CommStatEntry> CommStats;
    Ptr32<DataSearchingInfo> DataSearching;
    uint32_t CommStatusCount;
    Ptr32<CommStatusEntry> CommStatus;
    uint8_t GlobalAudit;
    uint8_t reserved3[3];
};

struct ConnectivityEntry {
    int32_t ModuleType;
    char URL[1040];  // ANSI code page
    int32_t wininet_result;
    int32_t HTTP_status_code;
};

struct ConnectivityStatus {
    uint32_t Count;
    Ptr32<ConnectivityEntry> Entries;
};

#define ZELK_LAYOUT(T, size)                            \
    static_assert(sizeof(T) == size, #T " size");       \
    static_assert(std::is_standard_layout_v<T>, #T);    \
    static_assert(std::is_trivially_copyable_v<T>, #T)
#define ZELK_AT(T, field, offset) static_assert(offsetof(T, field) == offset, #T "." #field)

ZELK_LAYOUT(ProtectionEntry, 16);
ZELK_AT(ProtectionEntry, ProtectionID, 0);
ZELK_AT(ProtectionEntry, UnitID, 4);
ZELK_AT(ProtectionEntry, Installed, 8);
ZELK_AT(ProtectionEntry, Started, 9);
ZELK_AT(ProtectionEntry, Activated, 10);
ZELK_AT(ProtectionEntry, Coherence, 11);
ZELK_AT(ProtectionEntry, Requirements, 12);

ZELK_LAYOUT(ProtectionExtra, 12);
ZELK_AT(ProtectionExtra, ProtectionID, 0);
ZELK_AT(ProtectionExtra, Error, 4);
ZELK_AT(ProtectionExtra, Value, 8);

ZELK_LAYOUT(SigFileEntry, 24);
ZELK_AT(SigFileEntry, Type, 0);
ZELK_AT(SigFileEntry, Subtype, 4);
ZELK_AT(SigFileEntry, DateTime, 8);

ZELK_LAYOUT(CommStatEntry, 64);
ZELK_AT(CommStatEntry, ModuleType, 0);
ZELK_AT(CommStatEntry, ErrorCount, 4);
ZELK_AT(CommStatEntry, LastErrorDate, 8);
ZELK_AT(CommStatEntry, LastSuccessDate, 24);
ZELK_AT(CommStatEntry, SuccessCount, 40);
ZELK_AT(CommStatEntry, reserved, 44);
ZELK_AT(CommStatEntry, TotalBytes, 48);
ZELK_AT(CommStatEntry, TotalTime, 56);

ZELK_LAYOUT(DataSearchingInfo, 1096);
ZELK_AT(DataSearchingInfo, IndexPath, 0);
ZELK_AT(DataSearchingInfo, IndexSize, 1040);
ZELK_AT(DataSearchingInfo, IndexMaxSize, 1044);
ZELK_AT(DataSearchingInfo, IndexFreeDiskPercent, 1048);
ZELK_AT(DataSearchingInfo, LastIndexingDateTime, 1052);
ZELK_AT(DataSearchingInfo, lastIndexingElapsedTime, 1068);
ZELK_AT(DataSearchingInfo, IndexTermCount, 1072);
ZELK_AT(DataSearchingInfo, IndexFileCount, 1080);
ZELK_AT(DataSearchingInfo, IndexMode, 1088);
ZELK_AT(DataSearchingInfo, reserved, 1092);

ZELK_LAYOUT(CommStatusEntry, 8);
ZELK_AT(CommStatusEntry, ModuleType, 0);
ZELK_AT(CommStatusEntry, Offline, 4);

ZELK_LAYOUT(ProtectionStatus, 380);
ZELK_AT(ProtectionStatus, ProductID, 0);
ZELK_AT(ProtectionStatus, ProductVersion, 256);
ZELK_AT(ProtectionStatus, InstallPending, 276);
ZELK_AT(ProtectionStatus, reserved1, 277);
ZELK_AT(ProtectionStatus, LastSigDate, 278);
ZELK_AT(ProtectionStatus, reserved2, 294);
ZELK_AT(ProtectionStatus, ProtectionCount, 296);
ZELK_AT(ProtectionStatus, Protections, 300);
ZELK_AT(ProtectionStatus, MUID, 304);
ZELK_AT(ProtectionStatus, SigFileCount, 344);
ZELK_AT(ProtectionStatus, SigFiles, 348);
ZELK_AT(ProtectionStatus, ProtectionExtras, 352);
ZELK_AT(ProtectionStatus, CommStatsCount, 356);
ZELK_AT(ProtectionStatus, CommStats, 360);
ZELK_AT(ProtectionStatus, DataSearching, 364);
ZELK_AT(ProtectionStatus, CommStatusCount, 368);
ZELK_AT(ProtectionStatus, CommStatus, 372);
ZELK_AT(ProtectionStatus, GlobalAudit, 376);
ZELK_AT(ProtectionStatus, reserved3, 377);

ZELK_LAYOUT(ConnectivityEntry, 1052);
ZELK_AT(ConnectivityEntry, ModuleType, 0);
ZELK_AT(ConnectivityEntry, URL, 4);
ZELK_AT(ConnectivityEntry, wininet_result, 1044);
ZELK_AT(ConnectivityEntry, HTTP_status_code, 1048);

ZELK_LAYOUT(ConnectivityStatus, 8);
ZELK_AT(ConnectivityStatus, Count, 0);
ZELK_AT(ConnectivityStatus, Entries, 4);

#undef ZELK_LAYOUT
#undef ZELK_AT

// Protection ids (bit values) the list and the cache name.
inline constexpr int32_t kProtectionRemoteDesktop = 64;
inline constexpr int32_t kProtectionTelsing = 0x4000;
inline constexpr int32_t kProtectionIndex = 0x100000;
inline constexpr int32_t kProtectionShadowCopy = 0x800000;

}  // namespace zelk
