// Win32 adapter of the trace port: the classic trace provider functions are
// bound at run time from advapi32 in the system folder, so the program runs
// where they are missing and never loads a planted copy.
#include <windows.h>
#include <evntrace.h>

#include <cstring>

#include "tarv/platform/trace.h"
#include "trace_state.h"

namespace plat {
namespace {

using RegisterFn = ULONG(WINAPI*)(WMIDPREQUEST, PVOID, LPCGUID, ULONG, PTRACE_GUID_REGISTRATION, LPCWSTR, LPCWSTR,
                                  PTRACEHANDLE);
using UnregisterFn = ULONG(WINAPI*)(TRACEHANDLE);
using MessageFn = ULONG(__cdecl*)(TRACEHANDLE, ULONG, LPCGUID, USHORT, ...);
using LoggerFn = TRACEHANDLE(WINAPI*)(PVOID);
using LevelFn = UCHAR(WINAPI*)(TRACEHANDLE);
using FlagsFn = ULONG(WINAPI*)(TRACEHANDLE);

template <class F>
F Bind(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

struct Provider {
    HMODULE advapi = nullptr;
    bool loadedHere = false;
    RegisterFn registerGuids = nullptr;
    UnregisterFn unregisterGuids = nullptr;
    MessageFn message = nullptr;
    LoggerFn logger = nullptr;
    LevelFn level = nullptr;
    FlagsFn flags = nullptr;
    TRACEHANDLE registration = 0;
    volatile TRACEHANDLE session = 0;
    volatile UCHAR enabledLevel = 0;
    volatile ULONG enabledFlags = 0;
    GUID control{};
    TRACE_GUID_REGISTRATION guid{};
};
Provider g_provider;

ULONG WINAPI Control(WMIDPREQUESTCODE code, PVOID, ULONG*, PVOID buffer) {
    if (code == WMI_ENABLE_EVENTS) {
        TRACEHANDLE session = g_provider.logger(buffer);
        g_provider.enabledLevel = g_provider.level(session);
        g_provider.enabledFlags = g_provider.flags(session);
        g_provider.session = session;
    } else if (code == WMI_DISABLE_EVENTS) {
        g_provider.session = 0;
        g_provider.enabledLevel = 0;
        g_provider.enabledFlags = 0;
    }
    return ERROR_SUCCESS;
}

}  // namespace

uint32_t win32::TraceEnabledFlags() { return g_provider.session ? g_provider.enabledFlags : 0; }

bool TraceRegister(const Guid& controlGuid) {
    wchar_t path[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n + 14 >= MAX_PATH) return false;
    lstrcatW(path, L"\\advapi32.dll");
    Provider& p = g_provider;
    // A library registers from its entry point, under the loader lock: take
    // the copy the process already has, and load one only where none is.
    p.advapi = ::GetModuleHandleW(path);
    if (p.advapi == nullptr) {
        p.advapi = ::LoadLibraryExW(path, nullptr, 0);
        if (p.advapi == nullptr) return false;
        p.loadedHere = true;
    }
    p.registerGuids = Bind<RegisterFn>(p.advapi, "RegisterTraceGuidsW");
    p.unregisterGuids = Bind<UnregisterFn>(p.advapi, "UnregisterTraceGuids");
    p.message = Bind<MessageFn>(p.advapi, "TraceMessage");
    p.logger = Bind<LoggerFn>(p.advapi, "GetTraceLoggerHandle");
    p.level = Bind<LevelFn>(p.advapi, "GetTraceEnableLevel");
    p.flags = Bind<FlagsFn>(p.advapi, "GetTraceEnableFlags");
    if (!p.registerGuids || !p.unregisterGuids || !p.message || !p.logger || !p.level || !p.flags) {
        if (p.loadedHere) ::FreeLibrary(p.advapi);
        p = Provider{};
        return false;
    }
    std::memcpy(&p.control, &controlGuid, sizeof p.control);
    p.guid.Guid = &p.control;
    if (p.registerGuids(Control, nullptr, &p.control, 1, &p.guid, nullptr, nullptr, &p.registration) != 0) {
        p.registration = 0;
        return false;
    }
    return true;
}

void TraceUnregister() {
    Provider& p = g_provider;
    if (p.registration) p.unregisterGuids(p.registration);
    if (p.advapi && p.loadedHere) ::FreeLibrary(p.advapi);
    p = Provider{};
}

bool TraceEnabled(uint8_t level, uint32_t flags) {
    const Provider& p = g_provider;
    return p.session != 0 && level <= p.enabledLevel && (p.enabledFlags & flags) == flags;
}

void TraceText(uint8_t level, const Guid& messageGuid, uint16_t number, const char16_t* text) {
    Provider& p = g_provider;
    TRACEHANDLE session = p.session;
    if (session == 0 || level > p.enabledLevel) return;
    size_t units = 0;
    while (text[units]) ++units;
    p.message(session, TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID, reinterpret_cast<LPCGUID>(&messageGuid), number,
              text, (units + 1) * sizeof(char16_t), nullptr);
}

}  // namespace plat
