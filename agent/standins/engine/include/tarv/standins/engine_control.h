// Control exports of the stand-in analysis engine (test equipment): the call
// log, failure injection, balances, the engine's configuration and change
// reports, samples and their contexts, and the answers of an analysis.
// vebplg holds the log and the objects; vebpal logs into it; zutalloc keeps
// its own heap counters.
#pragma once

#include <cstdint>

#include <tarv/agent/engine.h>
#include <tarv/standins/zutalloc_control.h>

extern "C" {

// ---- log, failures, balance (vebplg) -------------------------------------------

// Forgets the log, armed failures, configuration, scripts and counters (live
// objects stay tracked).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_Reset();
// One line per engine call, in order: the operation's name, then its arguments.
VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_LogSize();
VEBPLG_API const char* TARV_ENGINE_CDECL VEBSTAND_LogLine(uint32_t index);
// Calls of the operation since the last reset.
VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_CallCount(const char* operation);
// The k-th call from now (1 = the next) of the operation answers `code`
// and does nothing else; one that answers a pointer answers null.
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_FailCall(const char* operation, uint32_t k,
                                                    int32_t code);
// Engine objects alive with their counts, one per line, other than the
// engine's own managers at their opening count; empty when balanced.
VEBPLG_API const char* TARV_ENGINE_CDECL VEBSTAND_Unbalanced();
// Misuse seen: a release below zero, a wrong fixed argument, a call on a
// destroyed object. The text says which; empty when none.
VEBPLG_API const char* TARV_ENGINE_CDECL VEBSTAND_Faults();

// ---- the engine's managers -----------------------------------------------------

VEBPLG_API IPluginManager* TARV_ENGINE_CDECL VEBSTAND_PluginManager();
VEBPLG_API IManagerBase* TARV_ENGINE_CDECL VEBSTAND_Manager();

// ---- configuration -----------------------------------------------------------

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetBool(TProfile profile, uint32_t item, bool value);
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetUInt32(TProfile profile, uint32_t item,
                                                     uint32_t value);
// Whether CUManagerBase_IsReloadNeeded answers true for the item (default true).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetReloadNeeded(uint32_t item, bool needed);
// Reports a change as the engine does: every distinct callback subscribed to
// the item through a live factory's links, once, in order of subscription.
// Answers how many callbacks were called.
VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_ChangeItem(TProfile profile, uint32_t item);
// The subscription callbacks seen so far are numbered 1, 2, ... in the log;
// the number of a callback pointer, or 0.
VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_CallbackNumber(const void* callback);
// Maps a code for mapZUTErrorToTarvError (identity otherwise).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_MapError(int32_t from, int32_t to);

// ---- samples -------------------------------------------------------------------

// A new sample (count 1) of the type with an analysis context under
// SAMPLE_KEY_CONTEXT and, when withStore, a store.
VEBPLG_API ISample* TARV_ENGINE_CDECL VEBSTAND_NewSample(int32_t type, bool withStore);
// Removes the context pointer from the sample (the context itself stays).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_DropContextKey(ISample* sample);
// Kind of the value under (key, owner): 0 none, 1 number, 2 pointer, 3 object, 4 bytes.
VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_ValueKind(ISample* sample, TarvDataKey key,
                                                         const uint32_t* owner);
VEBPLG_API bool TARV_ENGINE_CDECL VEBSTAND_GetInt(ISample* sample, TarvDataKey key,
                                                  const uint32_t* owner, int32_t* out);
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_PutInt(ISample* sample, TarvDataKey key,
                                                  const uint32_t* owner, int32_t value);
// Bytes stored under (key, owner): *size in: the buffer's size; out: the
// bytes held. False when there are none.
VEBPLG_API bool TARV_ENGINE_CDECL VEBSTAND_GetBytes(ISample* sample, TarvDataKey key,
                                                    const uint32_t* owner, void* buffer,
                                                    uint32_t* size);
// Sets an item of the sample's analysis context (a copy of the bytes).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetContextItem(ISample* sample, uint32_t item,
                                                          const void* data, uint32_t size);

// ---- analysis ------------------------------------------------------------------

// The value each later analysis answers for a result item.
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetResult(uint32_t item, int32_t value);
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_ClearResults();
// How many times Analize calls its callback (default 1), and what it then
// answers (default 0).
VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_SetAnalysis(uint32_t callbacks, int32_t answer);

// ---- vebpal ----------------------------------------------------------------------

// VEBPAL_Initialize calls less VEBPAL_Finalize calls.
VEBPAL_API int32_t TARV_ENGINE_CDECL VEBPAL_Test_Balance();

// ---- inside the stand-in (vebpal and zutalloc log through vebplg) -------------

// Logs a call; nonzero with *code set when it is armed to fail.
VEBPLG_API int32_t TARV_ENGINE_CDECL VEBSTAND_Enter(const char* operation, const char* detail,
                                                    int32_t* code);

}  // extern "C"
