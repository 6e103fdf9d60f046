// The agent's utility library ZelkUtil as ZelkDiag sees it: a creation
// function, the data-object manager and the named data objects it hands out.
//
// The library's own contract is C++ (functions in a namespace, a helper
// class, run-time type conversion of the objects it makes), which one
// compiler cannot share with another. This is a contract of our own shape:
// C exports, objects laid out as COM objects (IUnknown, then IDispatch, then
// their own slots, stdcall on 32-bit Windows), converted to one another by
// QueryInterface with the interface ids below. Being COM-shaped, an object
// can travel in a VARIANT (VT_DISPATCH) and be cleared, copied and converted
// by OLE automation like any other.
#pragma once

#include <cstdint>

#include <tarv/platform/module.h>
#include <tarv/platform/oleauto.h>
#include <tarv/platform/sync.h>
#include <tarv/platform/systemtime.h>
#include <tarv/platform/wintypes.h>

#if defined(_WIN32)
#  define ZELKUTIL_CDECL __cdecl
#  if defined(ZELKUTIL_BUILDING)
#    define ZELKUTIL_API __declspec(dllexport)
#  else
#    define ZELKUTIL_API __declspec(dllimport)
#  endif
#else
#  define ZELKUTIL_CDECL
#  define ZELKUTIL_API __attribute__((visibility("default")))
#endif

#define ZELKUTIL_CC TARV_WINAPI

namespace NSZelkUtil {

using plat::Bstr;
using plat::Guid;
using plat::HResult;
using plat::Variant;

// COM's own ids, answered by every object.
inline constexpr Guid kIidIUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidIDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IVMRUnknown {
    virtual HResult ZELKUTIL_CC QueryInterface(const Guid& iid, void** out) = 0;  // 0
    virtual uint32_t ZELKUTIL_CC AddRef() = 0;                                    // 1
    virtual uint32_t ZELKUTIL_CC Release() = 0;                                   // 2

protected:
    ~IVMRUnknown() = default;
};

// IDispatch's four slots keep the later slots in place; the data objects
// answer them with E_NOTIMPL (or DISP_E_MEMBERNOTFOUND from Invoke).
struct IVMRDispatch : IVMRUnknown {
    virtual HResult ZELKUTIL_CC GetTypeInfoCount(uint32_t* count) = 0;                     // 3
    virtual HResult ZELKUTIL_CC GetTypeInfo(uint32_t index, uint32_t lcid, void** info) = 0;  // 4
    virtual HResult ZELKUTIL_CC GetIDsOfNames(const Guid& iid, char16_t** names, uint32_t count,
                                              uint32_t lcid, int32_t* ids) = 0;             // 5
    virtual HResult ZELKUTIL_CC Invoke(int32_t member, const Guid& iid, uint32_t lcid,
                                       uint16_t flags, void* params, Variant* result,
                                       void* exception, uint32_t* argError) = 0;            // 6

protected:
    ~IVMRDispatch() = default;
};

// What CreateVMRObject hands out; converted to the kind asked for.
struct IVMRRVTInstance : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E0001, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};

protected:
    ~IVMRRVTInstance() = default;
};

// Object kind 1: the manager of the named data objects.
struct IVMRRVTManager : IVMRRVTInstance {
    static constexpr Guid kIid{0x5A1E0002, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    // The object of that name ("Rvt.Configuration", ...), with a reference.
    virtual HResult ZELKUTIL_CC GetObject(Bstr name, IVMRDispatch** out) = 0;  // 7

protected:
    ~IVMRRVTManager() = default;
};

// "Rvt.Configuration": configuration values by profile and item id.
struct IVMRRVTConfiguration : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E0003, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC GetValue(int32_t profile, uint32_t item, Variant* out) = 0;  // 7

protected:
    ~IVMRRVTConfiguration() = default;
};

// "Rvt.Autodiagnostic": runs an autodiagnostic request object; the result
// is an object (VT_DISPATCH) with the property "ItemInfoList".
struct IVMRRVTAutodiagnostic : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E0004, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC Execute(const Variant* request, Variant* result) = 0;  // 7

protected:
    ~IVMRRVTAutodiagnostic() = default;
};

// "Rvt.Autodiagnostic.Request" and "Rvt.NotificationData": named values.
struct IVMRRVTValueSet : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E0005, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC SetValue(Bstr name, const Variant* value) = 0;  // 7

protected:
    ~IVMRRVTValueSet() = default;
};

// A request's result, an item of the item list, a notification response.
struct IVMRRVTPropertySource : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E0006, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC GetProperty(Bstr name, Variant* out) = 0;  // 7

protected:
    ~IVMRRVTPropertySource() = default;
};

// "ItemInfoList": the autodiagnostic items by diagnostic item id (VT_UI4).
struct IVMRRVTItemList : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E0007, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC GetItem(const Variant* key, Variant* out) = 0;  // 7

protected:
    ~IVMRRVTItemList() = default;
};

// "Rvt.Notification": sends the notification data to the agent's modules;
// the response has the property "NotificationResponseData".
struct IVMRRVTNotification : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E0008, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC Send(IVMRRVTValueSet* data, IVMRRVTPropertySource** response) = 0;  // 7

protected:
    ~IVMRRVTNotification() = default;
};

// A keyed collection of a notification response (module -> operation ->
// property, or name -> properties), and the object lists of configuration
// values.
struct IVMRRVTKeyedCollection : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E0009, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC ItemCount(uint32_t* count) = 0;                // 7
    virtual HResult ZELKUTIL_CC KeyAt(uint32_t index, Variant* out) = 0;       // 8
    virtual HResult ZELKUTIL_CC ItemAt(uint32_t index, Variant* out) = 0;      // 9
    virtual HResult ZELKUTIL_CC Item(const Variant* key, Variant* out) = 0;    // 10

protected:
    ~IVMRRVTKeyedCollection() = default;
};

// "Rvt.List": a list the plug-in fills and hands to a notification.
struct IVMRRVTList : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E000A, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC Add(const Variant* item) = 0;  // 7

protected:
    ~IVMRRVTList() = default;
};

// "Rvt.Update": the update state; no operation of its own, it is handed to
// the updateable-file information.
struct IVMRRVTUpdate : IVMRDispatch {
    static constexpr Guid kIid{0x5A1E000B, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};

protected:
    ~IVMRRVTUpdate() = default;
};

// Object kind 2: the updateable files (signature files) of the update state.
struct IVMRRVTUpdateableFileInfo : IVMRRVTInstance {
    static constexpr Guid kIid{0x5A1E000C, 0x7D3C, 0x4E21, {0x9B, 0x40, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    virtual HResult ZELKUTIL_CC Open(IVMRRVTUpdate* update, const int32_t* kind) = 0;      // 7
    virtual HResult ZELKUTIL_CC GetCount(uint32_t* count) = 0;                            // 8
    virtual HResult ZELKUTIL_CC GetKind(uint32_t index, uint32_t* kind) = 0;              // 9
    virtual HResult ZELKUTIL_CC GetDate(uint32_t index, plat::SystemTime* date) = 0;      // 10

protected:
    ~IVMRRVTUpdateableFileInfo() = default;
};

inline constexpr uint32_t kObjectManager = 1;
inline constexpr uint32_t kObjectUpdateableFileInfo = 2;

}  // namespace NSZelkUtil

extern "C" {

// A new object of the kind (1 manager, 2 updateable-file information) and
// version (1), with one reference; a negative result on failure.
ZELKUTIL_API NSZelkUtil::HResult ZELKUTIL_CDECL
ZelkUtil_CreateVMRObject(uint32_t kind, uint32_t version, NSZelkUtil::IVMRRVTInstance** out);

// Nonzero when the machine is a server of the product's management kind.
ZELKUTIL_API int32_t ZELKUTIL_CDECL ZelkUtil_GavsServer();

// Nonzero when the calling process is the product's agent.
ZELKUTIL_API int32_t ZELKUTIL_CDECL ZelkUtil_MyProcessIsQuirynAgent();

}  // extern "C"

namespace NSZelkUtil {

inline HResult CreateVMRObject(uint32_t kind, uint32_t version, IVMRRVTInstance** out) {
    return ZelkUtil_CreateVMRObject(kind, version, out);
}
inline bool GavsServer() { return ZelkUtil_GavsServer() != 0; }
inline bool MyProcessIsQuirynAgent() { return ZelkUtil_MyProcessIsQuirynAgent() != 0; }

// The conversion the library's C++ contract makes by run-time type
// conversion: null when the object is not of that kind; with a reference.
template <class T>
T* Convert(IVMRUnknown* object) {
    void* out = nullptr;
    if (object == nullptr || object->QueryInterface(T::kIid, &out) < 0) return nullptr;
    return static_cast<T*>(out);
}

// The library's loader class, given inline: it loads a library by file name
// from the folder of the module whose handle it is given, by full path.
class CLibrary {
public:
    CLibrary() = default;
    ~CLibrary() { UnLoad(); }
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    // 0 when loaded; otherwise the Win32 error.
    uint32_t Load(const char16_t* fileName, plat::Module* beside) {
        UnLoad();
        char16_t path[1024];
        uint32_t n = plat::GetModuleFileNameW(beside, path, 1024);
        if (n == 0 || n >= 1024) return n == 0 ? plat::GetLastError() : plat::kErrorInsufficientBuffer;
        while (n > 0 && path[n - 1] != u'\\' && path[n - 1] != u'/') --n;
        uint32_t i = 0;
        for (; fileName[i]; ++i) {
            if (n + i + 1 >= 1024) return plat::kErrorInsufficientBuffer;
            path[n + i] = fileName[i];
        }
        path[n + i] = 0;
        module_ = plat::LoadLibraryExW(path, plat::kLoadWithAlteredSearchPath);
        return module_ != nullptr ? 0 : plat::GetLastError();
    }
    plat::Module* GetHandle() const { return module_; }
    bool IsOk() const { return module_ != nullptr; }
    void UnLoad() {
        if (module_ != nullptr) plat::FreeLibrary(module_);
        module_ = nullptr;
    }

private:
    plat::Module* module_ = nullptr;
};

}  // namespace NSZelkUtil
