// Control exports of the stand-in ZelkUtil (test equipment): the data the
// data objects answer, failures on the k-th call, the call log and the
// reference balance.
//
// The call log has one line per call into a data object, in order:
//   "CreateVMRObject 1 1", "GetObject Rvt.Configuration",
//   "GetValue 0 0x4021001", "SetValue Force=bool:-1", "Execute 1",
//   "GetItem 1 12" (list of execution 1), "GetProperty Item.12 Status",
//   "Send EventID=int:1048614;ResponseNeeded=bool:-1;Command=text:get",
//   "Add text:Pervin", "ItemCount", "KeyAt 0", "ItemAt 0", "Item text:URL",
//   "Open 2", "GetCount", "GetKind 0", "GetDate 0",
// and "Destroy <name>" when an object's last reference goes.
#pragma once

#include <cstdint>

#include <tarv/agent/zelkutil.h>

namespace NSZelkUtil {

// A keyed collection a test fills (module -> operations, name -> values).
struct IVMRTestCollection : IVMRRVTKeyedCollection {
    virtual void ZELKUTIL_CC Put(const Variant* key, const Variant* value) = 0;  // 11
    // The op ("KeyAt", "ItemAt", "Item") fails with hr at this index (Item:
    // at this key's index).
    virtual void ZELKUTIL_CC FailAt(const char* op, uint32_t index, HResult hr) = 0;  // 12
    // After the first ItemCount, the collection holds this entry too.
    virtual void ZELKUTIL_CC GrowAfterFirstCount(const Variant* key, const Variant* value) = 0;  // 13

protected:
    ~IVMRTestCollection() = default;
};

// An object with named properties a test fills.
struct IVMRTestProperties : IVMRRVTPropertySource {
    virtual void ZELKUTIL_CC Put(const char16_t* name, const Variant* value) = 0;  // 8

protected:
    ~IVMRTestProperties() = default;
};

}  // namespace NSZelkUtil

extern "C" {

// Forgets every scripted answer, failure and the call log; objects alive
// stay alive (and counted).
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_Reset();

ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetFlags(int32_t gavsServer, int32_t quirynAgent);

// CreateVMRObject of this kind answers hr (negative), or (hr 0) an object
// that converts to nothing but the instance.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_FailCreate(uint32_t kind, NSZelkUtil::HResult hr);

// GetObject of this name: 0 answers the object, 1 fails, 2 answers an object
// that converts to nothing but IUnknown and IDispatch.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetObject(const char16_t* name, int32_t state);

// The configuration value of (profile, item); value null: GetValue fails
// with hr.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetConfig(int32_t profile, uint32_t item,
                                                         const NSZelkUtil::Variant* value,
                                                         NSZelkUtil::HResult hr);
ZELKUTIL_API uint32_t ZELKUTIL_CDECL ZelkUtil_Test_ConfigReads(int32_t profile, uint32_t item);

// An autodiagnostic item: its "Status" and "ExtendedData" (null: the
// property cannot be read). Items not set cannot be looked up.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetItem(uint32_t item, const NSZelkUtil::Variant* status,
                                                       const NSZelkUtil::Variant* extended);
// Execute: 0 answers a result with the item list, 1 fails, 2 answers a
// number, 3 a result without "ItemInfoList", 4 one whose list is a number.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetExecute(int32_t mode);

// New objects for a test to fill and hand to the answers below (one
// reference, the caller's).
ZELKUTIL_API NSZelkUtil::IVMRTestCollection* ZELKUTIL_CDECL ZelkUtil_Test_NewCollection();
ZELKUTIL_API NSZelkUtil::IVMRTestProperties* ZELKUTIL_CDECL ZelkUtil_Test_NewProperties();

// What Send answers for the notification (EventID, and "Command" when not
// null): a response whose "NotificationResponseData" is data (null: a
// response without it); hr negative: Send fails.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetResponse(int32_t eventId, const char16_t* command,
                                                           const NSZelkUtil::Variant* data,
                                                           NSZelkUtil::HResult hr);

// The signature files of the update state: kinds and dates.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetSigFiles(uint32_t count, const uint32_t* kinds,
                                                           const plat::SystemTime* dates);
// The count GetCount answers in place of the list's own (0 gives that back):
// a count the list cannot back.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_SetSigFileCount(uint32_t count);

// The k-th call from now (1 = the next) of the operation named as in the
// call log's first word fails with E_FAIL; 0 disarms.
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_FailNthCall(const char* operation, uint32_t k);

// Data objects alive (the manager included).
ZELKUTIL_API int32_t ZELKUTIL_CDECL ZelkUtil_Test_LiveObjects();
// Calls that ran while another call into the data objects was running.
ZELKUTIL_API uint32_t ZELKUTIL_CDECL ZelkUtil_Test_Overlaps();
// Releases of an object whose count was already 0, and calls with a
// request or update object not of this library.
ZELKUTIL_API uint32_t ZELKUTIL_CDECL ZelkUtil_Test_Faults();

// The call log since the last reset, one line a call, joined by '\n'; valid
// until the next call into this library.
ZELKUTIL_API const char* ZELKUTIL_CDECL ZelkUtil_Test_Calls();
ZELKUTIL_API void ZELKUTIL_CDECL ZelkUtil_Test_ClearCalls();

}  // extern "C"
