// Control exports of the stand-in engine's event side (test equipment):
// contexts and their items and request lists, analysis observers, values and
// objects on samples, event byte objects and lists of them, the records of
// type-19 samples, the road to the service host with its configuration
// transport and event-source channel, the platform library's objects.
#pragma once

#include <cstdint>

#include <tarv/agent/engine_events.h>
#include <tarv/standins/engine_control.h>

extern "C" {

// ---- contexts (vebplg) -----------------------------------------------------------

// The sample's analysis context (SAMPLE_KEY_CONTEXT holds it).
VEBPLG_API TarvAnalysisContext* TARV_ENGINE_CDECL VEBSTAND_SampleContext(ISample* sample);
// The event's own context, put under SAMPLE_KEY_EVENT_CONTEXT at the first call.
VEBPLG_API TarvAnalysisContext* TARV_ENGINE_CDECL VEBSTAND_EventContext(ISample* sample);
// Sets (a copy of the bytes) or removes an item of a context.
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetItem(TarvAnalysisContext* context, uint32_t item,
                                                   const void* data, uint32_t size);
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_RemoveItem(TarvAnalysisContext* context,
                                                      uint32_t item);
// The bytes of an item: *size in: the buffer's size; out: the bytes held.
VEBPLG_API bool TARV_ENGINE_CDECL VEBSTAND_GetItem(TarvAnalysisContext* context, uint32_t item,
                                                   void* buffer, uint32_t* size);
// The block the coordinator took over for the item (with a release
// function), or null.
VEBPLG_API void* TARV_ENGINE_CDECL VEBSTAND_ItemBlock(TarvAnalysisContext* context, uint32_t item);
// Appends an entry (a copy of its bytes) to a list-valued item.
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_AddListEntry(TarvAnalysisContext* context,
                                                        uint32_t item, const void* entry,
                                                        uint32_t size);

// Called by every CAnalysisConfig::Analize before its callbacks, with the
// analysed context and the mode set on the configuration (kAnalysisMode).
using VebstandObserver = void(TARV_ENGINE_CDECL*)(TarvAnalysisContext* context, uint32_t mode,
                                                   void* user);
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetObserver(VebstandObserver observer, void* user);

// A result item's value for later analyses and for the ones under way (an
// observer sets it for the run it observes).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetLiveResult(uint32_t item, int32_t value);

// ---- values and objects on samples ------------------------------------------------

// The sample takes its own reference.
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_PutObject(ISample* sample, TarvDataKey key,
                                                     const uint32_t* owner,
                                                     ITarvInterface* object);
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_PutPointer(ISample* sample, TarvDataKey key,
                                                      const uint32_t* owner, void* pointer);
// The object under (key, owner) with a reference, or null.
VEBPLG_API ITarvInterface* TARV_ENGINE_CDECL VEBSTAND_GetObject(ISample* sample, TarvDataKey key,
                                                                const uint32_t* owner);

// A new event byte object (count 1) holding a copy of the bytes.
VEBPLG_API ITarvInterface* TARV_ENGINE_CDECL VEBSTAND_NewEventData(const void* bytes,
                                                                   uint32_t size);
// Makes an event byte object lie: GetSize answers `claimed`, GetData answers
// `answer` (copying only when it is not negative).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_ShapeEventData(ITarvInterface* data, uint32_t claimed,
                                                          int32_t answer);
// The bytes of an event byte object: *size in/out as VEBSTAND_GetItem.
VEBPLG_API bool TARV_ENGINE_CDECL VEBSTAND_EventDataBytes(ITarvInterface* data, void* buffer,
                                                          uint32_t* size);
// A new IList<ITarvInterface*> (count 1) whose nodes hold references.
VEBPLG_API ITarvInterface* TARV_ENGINE_CDECL VEBSTAND_NewObjectList();
// Appends an element (null allowed).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_ListAppend(ITarvInterface* list,
                                                      ITarvInterface* element);

// The record of a type-19 sample, reached by QueryInterface: field `field`
// holds `bytes` bytes of `text` (no NUL added); a null text makes its read fail.
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetRecordField(ISample* sample, uint32_t field,
                                                          const char* text, uint32_t bytes);

// ---- the road to the service host ----------------------------------------------------

// Whether GetService(COMPONENT_ENGINE_SERVICE, 0) answers the engine service object (default yes).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_OfferHost(bool offer);
// How many results the transport's Write and the channel's Send put in the
// caller's list (default 0).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetResultCount(uint32_t count);
// The string the manager reads for (profile, item); ReadString copies what
// fits of it and its NUL (without the NUL when only the text fits).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetString(TProfile profile, uint32_t item,
                                                     const char16_t* text);

// ---- vebpal ------------------------------------------------------------------------

// The bytes of the block ZUTPAL_GetBLKValue hands out.
VEBPAL_API void TARV_ENGINE_CDECL VEBPAL_Test_SetBlock(const void* bytes, uint32_t size);
// Objects of VEBPAL_InitializeObject and items of ZUTPAL_FindFirstItem alive.
VEBPAL_API int32_t TARV_ENGINE_CDECL VEBPAL_Test_LiveObjects();
VEBPAL_API int32_t TARV_ENGINE_CDECL VEBPAL_Test_OpenItems();

}  // extern "C"
