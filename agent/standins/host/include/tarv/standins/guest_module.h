// Loads a guest module the way the service host does: by file name, its
// three exports bound by ordinal (natively by name: ELF has no ordinals).
#pragma once

#include <string>

#include <tarv/agent/guest.h>
#include <tarv/platform/module.h>

namespace standin {

class GuestModule {
public:
    GuestModule() = default;
    ~GuestModule() { Unload(); }
    GuestModule(const GuestModule&) = delete;
    GuestModule& operator=(const GuestModule&) = delete;

    // False when the file cannot be loaded or an export is missing; the last
    // error says why.
    bool Load(const std::u16string& path);
    void Unload();
    bool Loaded() const { return module_ != nullptr; }

    TarvGuestCreate create = nullptr;    // _0001_
    TarvGuestRelease release = nullptr;  // _0002_
    TarvGuestStatus status = nullptr;    // _0003_

private:
    plat::Module module_ = nullptr;
};

}  // namespace standin
