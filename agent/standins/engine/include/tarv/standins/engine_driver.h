// The engine's side of a plug-in run (test equipment): loads the plug-in by
// its full path and binds GetPlugin, as the engine does; calls table slots by
// number, as a caller built by another compiler does; reads the stand-in
// engine's log.
#pragma once

#include <string>
#include <vector>

#include <tarv/agent/engine.h>
#include <tarv/platform/module.h>
#include <tarv/standins/engine_control.h>

#if defined(_WIN32) && defined(__i386__)
#  define TARV_SLOT_THISCALL __attribute__((thiscall))
#else
#  define TARV_SLOT_THISCALL
#endif

namespace standin {

using GetPluginFn = IPlugin*(TARV_ENGINE_CDECL*)();

class PluginModule {
public:
    PluginModule() = default;
    ~PluginModule() { Unload(); }
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // False when the file cannot be loaded or GetPlugin is missing.
    bool Load(const std::u16string& path);
    void Unload();

    GetPluginFn getPlugin = nullptr;

private:
    plat::Module* module_ = nullptr;
};

// Slot `slot` of the object's table, called with the object and `args`.
template <class R, class... A>
R Slot(const void* object, int slot, A... args) {
    using Fn = R(TARV_SLOT_THISCALL*)(const void*, A...);
    void* const* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}

// The stand-in engine's log from line `from` on.
std::vector<std::string> EngineLog(uint32_t from = 0);
// Lines of the log that start with `prefix`.
std::vector<std::string> EngineCalls(const std::string& prefix, uint32_t from = 0);

std::u16string Widen(const char* text);

}  // namespace standin
