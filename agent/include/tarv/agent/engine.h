// The analysis engine as its plug-in vebMDT sees it: the plug-in library
// vebplg (plug-in factory and support, coordinator, analysis configuration,
// configuration getters, sample data accessors), the platform library vebpal
// and the allocator zutalloc.
//
// The engine's real contract is C++: member functions and static members of
// its classes, std::wstring arguments and C++ exceptions, bound to one
// compiler's name decoration and library layout, which another compiler
// cannot share. So this is a contract of our own shape, kept as close to the
// engine's roles as a shared binary form allows:
// - objects are interfaces in slot order (member functions in the compiler's
//   default convention), no virtual destructors;
// - static members and the non-virtual members of the plug-in factory are C
//   exports named Class_member, in the C convention;
// - texts are UTF-16 pointers instead of std::wstring;
// - what the engine raises (a 32-bit code from the factory's constructor) is
//   answered as a result code instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarv/framework/interface.h>
#include <tarv/framework/serializable.h>

// The engine and its plug-ins allocate through the agent's allocator library.
#include <tarv/agent/zutalloc.h>

#if defined(_WIN32)
#  define TARV_ENGINE_CDECL __cdecl
#  define TARV_ENGINE_EXPORT __declspec(dllexport)
#  define TARV_ENGINE_IMPORT __declspec(dllimport)
#else
#  define TARV_ENGINE_CDECL
#  define TARV_ENGINE_EXPORT __attribute__((visibility("default")))
#  define TARV_ENGINE_IMPORT
#endif
#if defined(VEBPLG_BUILDING)
#  define VEBPLG_API TARV_ENGINE_EXPORT
#else
#  define VEBPLG_API TARV_ENGINE_IMPORT
#endif
#if defined(VEBPAL_BUILDING)
#  define VEBPAL_API TARV_ENGINE_EXPORT
#else
#  define VEBPAL_API TARV_ENGINE_IMPORT
#endif

// ---- values the engine and its plug-ins share -------------------------------

using TProfile = int32_t;           // -2 in a change callback: any profile
using TItemChangeType = int32_t;    // _TItemChangeType; -1 at Initialize
using TItemStatus = int32_t;        // _TItemStatus; -1 at Initialize, 1 at Reload
using TInstanceType = uint32_t;

// Informational answer of a technology that did not judge a sample.
inline constexpr TarvResult SAMPLE_NOT_ANALYZED = 0x602;
// GetValue of the coordinator: the buffer is too small, *size is the size needed.
inline constexpr TarvResult kCoordMoreData = TarvCode(0x80000001u);

// 128-bit key of a value kept on a sample: passed by value and compared
// word by word, as an interface identifier is.
using TarvDataKey = TarvIid;

// Keys of the values the technologies read from and store on samples.
#define TARV_DATA_KEY(n) TarvDataKey{0x5E4D0000u + (n), 0x9C41D2B7u, 0x61A3E84Fu, 0x0B7F25C3u}
inline constexpr TarvDataKey SAMPLE_KEY_CONTEXT = TARV_DATA_KEY(1);   // the analysis context (pointer)
inline constexpr TarvDataKey SAMPLE_KEY_ANALYSIS = TARV_DATA_KEY(2);  // CAnalysisConfig of the analysis
inline constexpr TarvDataKey SAMPLE_KEY_RESULT1 = TARV_DATA_KEY(3);   // verdict
inline constexpr TarvDataKey SAMPLE_KEY_RESULT2 = TARV_DATA_KEY(4);
inline constexpr TarvDataKey SAMPLE_KEY_RESULT3 = TARV_DATA_KEY(5);
inline constexpr TarvDataKey SAMPLE_KEY_RESULT4 = TARV_DATA_KEY(6);
inline constexpr TarvDataKey SAMPLE_KEY_RESULT5 = TARV_DATA_KEY(7);
inline constexpr TarvDataKey SAMPLE_KEY_RESULT6 = TARV_DATA_KEY(8);
inline constexpr TarvDataKey SAMPLE_KEY_BLOCK = TARV_DATA_KEY(9);     // bytes of kContextBlock
#undef TARV_DATA_KEY

// Items of an analysis context (NCoordInterface) that the plug-in, the
// stand-in engine and the development host share.
inline constexpr uint32_t kContextBlock = 0x1010016u;      // a byte block
inline constexpr uint32_t kContextEventText = 0x2010042u;  // an event's text: a UTF-8 pointer
inline constexpr uint32_t kContextRecord = 0x30800F9u;     // the event record under analysis
// Items of an analysis configuration (CAnalysisConfig::SetItem, GetItem): the
// analysis mode, the configuration of its results, and the six results, in
// the order of their keys SAMPLE_KEY_RESULT1 to 6.
inline constexpr uint32_t kAnalysisMode = 0x401011Fu;
inline constexpr uint32_t kAnalysisResultHandle = 0x401011Au;
inline constexpr uint32_t kAnalysisResult1 = 0x402012Au;  // verdict
inline constexpr uint32_t kAnalysisResult2 = 0x402012Bu;
inline constexpr uint32_t kAnalysisResult3 = 0x402012Du;
inline constexpr uint32_t kAnalysisResult4 = 0x402012Eu;
inline constexpr uint32_t kAnalysisResult5 = 0x402012Cu;
inline constexpr uint32_t kAnalysisResult6 = 0x4020131u;

// ---- engine objects ---------------------------------------------------------

struct ISampleStore;
struct NCoordInterface;
struct IManagerBase;

// An analysis context of one sample: the engine's, reached by pointer only.
struct TarvAnalysisContext;

// What NCoordInterface::GetCurrent says of the entry it hands out.
struct TarvContextEntryHeader {
    uint32_t item;
    uint32_t bytes;  // the entry's size, its inline parts included
};

// Frees a block the coordinator took over (SetContextValue).
using TarvReleaseFn = void(TARV_ENGINE_CDECL*)(void* block);

// One sample handed to a technology.
struct ISample : ITarvInterface {
    static constexpr TarvIid kIid = {0xF43D7375u, 0xEC3236E2u, 0x37660D90u, 0x73FB9E59u};

    virtual int32_t GetType() = 0;             // 3
    // The sample's store with a reference, or null when it has none.
    virtual ISampleStore* GetStore() = 0;      // 4

protected:
    ~ISample() = default;
};

// A value of the store as GetValue answers it.
inline constexpr uint32_t kSampleValueNumber = 1;
inline constexpr uint32_t kSampleValueObject = 2;
struct TarvSampleValue {
    uint32_t kind;            // kSampleValueNumber or kSampleValueObject
    int32_t number;
    ITarvInterface* object;   // with a reference for the caller
};

// The values kept on one sample, by key and, for owned values, the owner's
// technology id.
struct ISampleStore : ITarvInterface {
    static constexpr TarvIid kIid = {0xE402600Au, 0x1523AF4Fu, 0x77FD888Bu, 0x78FB0F21u};

    // An unowned 32-bit value or object.
    virtual TarvResult GetValue(const TarvDataKey* key, TarvSampleValue* out) = 0;      // 3
    virtual TarvResult GetOwnedInt(uint32_t owner, const TarvDataKey* key,
                                   int32_t* out) = 0;                                    // 4
    virtual TarvResult RemoveValue(uint32_t owner, const TarvDataKey* key) = 0;         // 5
    // An engine object holding `bytes` bytes of `text` (with its NUL).
    virtual TarvResult CreateObject(const char16_t* text, uint32_t bytes,
                                    ITarvInterface** out) = 0;                           // 6

protected:
    ~ISampleStore() = default;
};

// The technology's coordinator: coordinator-wide values and the values of
// the analysis contexts. Created by NCoordInterface_create, released by its owner.
struct NCoordInterface : ITarvInterface {
    static constexpr TarvIid kIid = {0x7A63E3DFu, 0xCD95EC43u, 0x445AA3E5u, 0x329F684Eu};

    virtual TarvResult SetValue(uint32_t item, const void* data, uint32_t size) = 0;   // 3
    // kCoordMoreData when buffer is null or *size too small; *size is then
    // the size needed. Otherwise *size is the size copied.
    virtual TarvResult GetValue(TarvAnalysisContext* context, uint32_t item, void* buffer,
                                uint32_t* size) = 0;                                    // 4
    // With a release function the coordinator takes over the block, and only
    // when it answers success.
    virtual TarvResult SetContextValue(TarvAnalysisContext* context, uint32_t item,
                                       const void* data, uint32_t size, TarvReleaseFn release,
                                       uint32_t flags) = 0;                             // 5
    // Walk of a list-valued context item: FindFirst opens a cursor on its
    // first entry, GetCurrent hands out the entry (*data, *size the size of a
    // pointer) and says what it is in *header, FindNext moves on (a failure at
    // the end), FindClose ends the walk of a cursor FindFirst opened.
    virtual TarvResult FindFirst(TarvAnalysisContext* context, uint32_t item,
                                 uint32_t* cursor) = 0;                                 // 6
    virtual TarvResult GetCurrent(TarvAnalysisContext* context, uint32_t cursor,
                                  TarvContextEntryHeader* header, void** data,
                                  uint32_t* size) = 0;                                  // 7
    virtual TarvResult FindNext(TarvAnalysisContext* context, uint32_t cursor) = 0;    // 8
    virtual void FindClose(TarvAnalysisContext* context, uint32_t cursor) = 0;         // 9

protected:
    ~NCoordInterface() = default;
};

// Called during CAnalysisConfig::Analize with (an ignored argument, user).
using TarvAnalysisCallback = int32_t(TARV_ENGINE_CDECL*)(void* ignored, void* user);

// One analysis configuration: counted; made by CAnalysisConfig_Create or
// CAnalysisConfig_Attach.
struct CAnalysisConfig : ITarvInterface {
    static constexpr TarvIid kIid = {0x234802A0u, 0xCB934119u, 0x774E3A3Eu, 0x393ED63Du};

    virtual TarvResult GetItem(uint32_t item, void* buffer, uint32_t* size) = 0;             // 3
    virtual TarvResult SetItem(uint32_t item, const void* data, uint32_t size) = 0;          // 4
    virtual TarvResult Analize(TarvAnalysisContext* context, TarvAnalysisCallback callback,
                               void* user) = 0;                                              // 5
    // The coordinator it was made with; no reference.
    virtual NCoordInterface* coord() = 0;                                                    // 6

protected:
    ~CAnalysisConfig() = default;
};

// The engine's configuration manager; the technologies hold it uncounted.
// Reads answer a negative result when the value was not read.
struct IManagerBase : ITarvInterface {
    static constexpr TarvIid kIid = {0x8274ADA7u, 0xE67CFDA2u, 0xF95B0CD5u, 0x2935BE6Du};

    virtual TarvResult ReadBool(TProfile profile, uint32_t item, bool* out) = 0;             // 3
    virtual TarvResult ReadUInt32(TProfile profile, uint32_t item, uint32_t* out) = 0;       // 4
    // *bytes in: the buffer's size; out: the bytes written with the NUL.
    virtual TarvResult ReadString(TProfile profile, uint32_t item, char16_t* buffer,
                                  uint32_t* bytes) = 0;                                      // 5

protected:
    ~IManagerBase() = default;
};

// The engine's plug-in manager; the technologies hold it uncounted.
struct IPluginManager : ITarvInterface {
    static constexpr TarvIid kIid = {0xA10A0BADu, 0x7E15A1ADu, 0x7760BCF7u, 0x1B118BD6u};

    // An engine service with a reference, or null.
    virtual ITarvInterface* GetService(uint32_t component, uint32_t reserved) = 0;  // 3

protected:
    ~IPluginManager() = default;
};

// ---- what a plug-in offers the engine --------------------------------------

// Change callback of a configuration item subscribed through a link.
struct IConfigItemConcernedCallback : ITarvInterface {
    static constexpr TarvIid kIid = {0xDB080658u, 0x150984D0u, 0x37B86621u, 0x586AB636u};

    virtual TarvResult OnConfigItemChanged(TProfile profile, uint32_t itemId) = 0;  // 3

protected:
    ~IConfigItemConcernedCallback() = default;
};
// The engine's base callback interface, also answered by a plug-in's notifier.
inline constexpr TarvIid kIidEngineCallback = {0xE50B82D1u, 0x1C982DFBu, 0x39495B1Fu,
                                               0xF13E6E37u};

// An analysis technology as the engine drives it.
struct ITarvEngineInterface : ITarvInterface {
    static constexpr TarvIid kIid = {0xBA350EE9u, 0x0296E34Du, 0x41B808B5u, 0xC601D3A2u};

    virtual TarvResult Activate() = 0;                            // 3
    virtual void Deactivate() = 0;                                // 4
    virtual TarvResult Initialize(TProfile profile) = 0;          // 5
    virtual TarvResult Reload(TItemChangeType changeType) = 0;    // 6

protected:
    ~ITarvEngineInterface() = default;
};

struct ISampleAnalyzer : ITarvEngineInterface {
    static constexpr TarvIid kIid = {0xA384A311u, 0xDED0C2E9u, 0x5F34698Cu, 0x883ECBE4u};

    virtual TarvResult Analyze(ISample* sample, int32_t* verdict, uint32_t reserved) = 0;  // 7

protected:
    ~ISampleAnalyzer() = default;
};

// The plug-in object GetPlugin answers. No count: the first Release ends it.
// The engine's own plug-in factory answers the same four slots.
struct IPlugin {
    // A new object of a registered id (count 1) for the engine.
    virtual TarvResult CreateObject(uint32_t objectId, IPluginManager* pluginManager,
                                    IManagerBase* manager, ITarvInterface** out) = 0;     // 0
    virtual void Release() = 0;                                                           // 1
    // The id registered at `index`, in the order of registration.
    virtual TarvResult GetObjectId(uint32_t index, uint32_t* objectId) = 0;               // 2
    virtual uint32_t GetVersion() = 0;                                                    // 3

protected:
    ~IPlugin() = default;
};

// A technology's creator, registered with its link: sets *instanceType and
// answers a new object (count 1) or null.
using TarvTechnologyCreator = ITarvInterface*(TARV_ENGINE_CDECL*)(IPluginManager* pluginManager,
                                                                 IManagerBase* manager,
                                                                 TInstanceType* instanceType);
// Makes the factory's support object; GetPlugin passes none.
using TarvSupportCreator = void*(TARV_ENGINE_CDECL*)();

// Registration record of a link, passed by value.
struct TarvObjectRegistration {
    uint32_t objectId;
    uint32_t kind;  // 1
    uint32_t reserved[5];
};
static_assert(sizeof(TarvObjectRegistration) == 28);

// What the factory knows of one registered object id. Owned by the factory.
struct ITarvObjectLink {
    virtual TarvResult Register(TarvObjectRegistration registration) = 0;                      // 0
    // The link takes its own reference on the value.
    virtual TarvResult SetDefault(uint32_t itemId, ITarvSerializable* value, uint32_t flags) = 0;  // 1
    virtual TarvResult SubscribeItem(uint32_t itemId, IConfigItemConcernedCallback* callback) = 0;  // 2

protected:
    ~ITarvObjectLink() = default;
};

// The factory's update support. pluginSupport hands out one reference,
// which a successful GetFactory takes over; a caller that fails before gives
// it back with Release.
struct CTarvPluginSupport {
    virtual TarvResult SetUpdateFileSubscription(uint32_t objectId, uint32_t fileId,
                                                 const char16_t* fileName, int64_t reserved,
                                                 uint32_t kind, int32_t mode) = 0;   // 0
    virtual TarvResult SetUpdates(uint32_t objectId, ITarvObjectLink* link) = 0;      // 1
    virtual void Release() = 0;                                                       // 2

protected:
    ~CTarvPluginSupport() = default;
};

// The engine's plug-in factory. The plug-in makes room for it and the engine
// constructs it there; its table answers the slots of IPlugin, slot 1
// destroying it and freeing its block with Qfree.
struct TarvPluginFactory : IPlugin {
    uintptr_t engineState[6];

protected:
    ~TarvPluginFactory() = default;
};
#if defined(__i386__)
static_assert(sizeof(TarvPluginFactory) == 28, "the engine's factory is 28 bytes on i686");
#endif

extern "C" {

// ---- vebplg: plug-in factory ------------------------------------------------

// Constructs the factory in `block` (sizeof(TarvPluginFactory) bytes). 0, or
// the code the engine's constructor raises (the block is then not a factory).
VEBPLG_API TarvResult TARV_ENGINE_CDECL TarvPluginFactory_Construct(void* block,
                                                                    TarvSupportCreator creator);
// Destroys a constructed factory; its block stays the caller's.
VEBPLG_API void TARV_ENGINE_CDECL TarvPluginFactory_Destruct(TarvPluginFactory* factory);
// The link of one object id; owned by the factory.
VEBPLG_API ITarvObjectLink* TARV_ENGINE_CDECL TarvPluginFactory_getObjectLink(
    TarvPluginFactory* factory, uint32_t objectId, uint32_t kind, TarvTechnologyCreator creator,
    void* reserved);
VEBPLG_API CTarvPluginSupport* TARV_ENGINE_CDECL TarvPluginFactory_pluginSupport(
    TarvPluginFactory* factory);
// The engine's factory once everything is declared; null when it cannot be had.
VEBPLG_API void* TARV_ENGINE_CDECL TarvPluginFactory_GetFactory(TarvPluginFactory* factory);

// ---- vebplg: coordinator, analysis configuration, configuration getters ------

VEBPLG_API TarvResult TARV_ENGINE_CDECL NCoordInterface_create(NCoordInterface** out,
                                                               IManagerBase* manager,
                                                               uint32_t flags);
VEBPLG_API TarvResult TARV_ENGINE_CDECL CAnalysisConfig_Create(NCoordInterface* coordinator,
                                                               TarvAnalysisContext* context,
                                                               CAnalysisConfig** out);
VEBPLG_API TarvResult TARV_ENGINE_CDECL CAnalysisConfig_Attach(NCoordInterface* coordinator,
                                                               uint32_t handle, int32_t own,
                                                               CAnalysisConfig** out);
// Nonzero when the item must be read again for this change.
VEBPLG_API int32_t TARV_ENGINE_CDECL CUManagerBase_IsReloadNeeded(IManagerBase* manager,
                                                                  TProfile profile, uint32_t item,
                                                                  TItemChangeType changeType,
                                                                  TItemStatus status);
// 0 on success, any other value is a failure code.
VEBPLG_API int32_t TARV_ENGINE_CDECL CUManagerBase_GetBOOLConfigValue(IManagerBase* manager,
                                                                      TProfile profile,
                                                                      uint32_t item,
                                                                      uint32_t characteristic,
                                                                      bool* out);
VEBPLG_API int32_t TARV_ENGINE_CDECL CUManagerBase_GetDWORDConfigValue(IManagerBase* manager,
                                                                       TProfile profile,
                                                                       uint32_t item,
                                                                       uint32_t characteristic,
                                                                       uint32_t* out);
// *out: a copy of the text from Qwcsdup, which the caller frees with Qfree.
VEBPLG_API int32_t TARV_ENGINE_CDECL CUManagerBase_GetSTRINGConfigValue(IManagerBase* manager,
                                                                        TProfile profile,
                                                                        uint32_t item,
                                                                        uint32_t characteristic,
                                                                        char16_t** out);
// The system's result code for a coordinator's code.
VEBPLG_API TarvResult TARV_ENGINE_CDECL mapZUTErrorToTarvError(int32_t code);

// ---- vebplg: values on samples ------------------------------------------------

// owner: the owner's technology id, or null for an unowned value. A pointer
// value comes as stored; an object comes with a reference.
VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_getPtrData(ISample* sample, void** out,
                                                         TarvDataKey key, const uint32_t* owner);
VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_getIntData(ISample* sample, int32_t* out,
                                                         TarvDataKey key, const uint32_t* owner);
VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_storeIntData(ISample* sample, int32_t value,
                                                           TarvDataKey key, const uint32_t* owner);
// The bytes are copied.
VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_storeBufferData(ISample* sample, const void* data,
                                                              uint32_t size, TarvDataKey key,
                                                              const uint32_t* owner);
// The sample takes its own reference.
VEBPLG_API TarvResult TARV_ENGINE_CDECL idata_storeTarvData(ISample* sample,
                                                            ITarvInterface* object,
                                                            TarvDataKey key,
                                                            const uint32_t* owner);

// ---- vebpal -----------------------------------------------------------------

VEBPAL_API TarvResult TARV_ENGINE_CDECL VEBPAL_Initialize(IPluginManager* pluginManager);
VEBPAL_API void TARV_ENGINE_CDECL VEBPAL_Finalize();

}  // extern "C"
