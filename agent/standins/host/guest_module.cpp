#include "tarv/standins/guest_module.h"

namespace standin {

namespace {
void* Bind(plat::Module module, uint16_t ordinal, const char* name) {
#if defined(_WIN32)
    (void)name;
    return plat::GetProcAddress(module, plat::Ordinal(ordinal));
#else
    (void)ordinal;
    return plat::GetProcAddress(module, name);
#endif
}
}  // namespace

bool GuestModule::Load(const std::u16string& path) {
    Unload();
    module_ = plat::LoadLibraryExW(path.c_str(), plat::LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module_ == nullptr) {
        return false;
    }
    create = reinterpret_cast<TarvGuestCreate>(Bind(module_, 1, "_0001_"));
    release = reinterpret_cast<TarvGuestRelease>(Bind(module_, 2, "_0002_"));
    status = reinterpret_cast<TarvGuestStatus>(Bind(module_, 3, "_0003_"));
    if (!create || !release || !status) {
        Unload();
        return false;
    }
    return true;
}

void GuestModule::Unload() {
    if (module_ != nullptr) {
        plat::FreeLibrary(module_);
        module_ = nullptr;
    }
    create = nullptr;
    release = nullptr;
    status = nullptr;
}

}  // namespace standin
