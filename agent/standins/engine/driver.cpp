#include "tarv/standins/engine_driver.h"

namespace standin {

bool PluginModule::Load(const std::u16string& path) {
    Unload();
    module_ = plat::LoadLibraryExW(path.c_str(), plat::kLoadWithAlteredSearchPath);
    if (module_ == nullptr) return false;
    getPlugin = reinterpret_cast<GetPluginFn>(plat::GetProcAddress(module_, "GetPlugin"));
    if (getPlugin == nullptr) {
        Unload();
        return false;
    }
    return true;
}

void PluginModule::Unload() {
    if (module_ != nullptr) {
        plat::FreeLibrary(module_);
        module_ = nullptr;
    }
    getPlugin = nullptr;
}

std::vector<std::string> EngineLog(uint32_t from) {
    std::vector<std::string> out;
    const uint32_t n = VEBSTAND_LogSize();
    for (uint32_t i = from; i < n; ++i) out.emplace_back(VEBSTAND_LogLine(i));
    return out;
}

std::vector<std::string> EngineCalls(const std::string& prefix, uint32_t from) {
    std::vector<std::string> out;
    for (std::string& line : EngineLog(from)) {
        if (line.rfind(prefix, 0) == 0) out.push_back(std::move(line));
    }
    return out;
}

std::u16string Widen(const char* text) {
    std::u16string out;
    for (; *text; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

}  // namespace standin
