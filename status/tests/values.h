// The data the stand-in agent answers, as both the native tests and the
// Windows tests script it.
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include <tarv/platform/oleconv.h>
#include <tarv/platform/owners.h>
#include <tarv/standins/zelkutil_control.h>
#include <tarv/status/records.h>

namespace zt {


using NSZelkUtil::IVMRDispatch;
using zelk::ProtectionStatus;

inline const std::u16string kSetup = u"SOFTWARE\\Vorna Software\\Setup";

// Values as the data objects hand them out.
inline plat::Variant Ui4(uint32_t v) {
    plat::Variant x{};
    x.vt = plat::kVtUi4;
    x.ulVal = v;
    return x;
}
inline plat::Variant I4(int32_t v) {
    plat::Variant x{};
    x.vt = plat::kVtI4;
    x.lVal = v;
    return x;
}
inline plat::Variant Bool(bool v) {
    plat::Variant x{};
    x.vt = plat::kVtBool;
    x.boolVal = v ? plat::kVariantTrue : plat::kVariantFalse;
    return x;
}
inline plat::Variant Ui8(uint64_t v) {
    plat::Variant x{};
    x.vt = plat::kVtUi8;
    x.llVal = int64_t(v);
    return x;
}
inline plat::Variant Date(double d) {
    plat::Variant x{};
    x.vt = plat::kVtDate;
    x.dblVal = d;
    return x;
}
// A text value; the holder frees it.
inline const plat::Variant& Text(plat::ScopedVariant& holder, const std::u16string& text) {
    holder.setText(text);
    return holder.get();
}
// An object value lending the object (no reference of its own).
inline plat::Variant Object(void* object) {
    plat::Variant x{};
    x.vt = plat::kVtDispatch;
    x.punkVal = object;
    return x;
}

inline void Config(uint32_t id, const plat::Variant& v, int32_t profile = 0) {
    ZelkUtil_Test_SetConfig(profile, id, &v, 0);
}
inline void ConfigFails(uint32_t id, int32_t profile = 0) {
    ZelkUtil_Test_SetConfig(profile, id, nullptr, static_cast<plat::HResult>(0x80004005u));
}
// An item; nullopt: the property cannot be read.
inline void Item(uint32_t id, std::optional<uint32_t> status, std::optional<uint32_t> extended = std::nullopt) {
    plat::Variant s = Ui4(status.value_or(0)), e = Ui4(extended.value_or(0));
    ZelkUtil_Test_SetItem(id, status ? &s : nullptr, extended ? &e : nullptr);
}
inline void ItemValues(uint32_t id, const plat::Variant* status, const plat::Variant* extended) {
    ZelkUtil_Test_SetItem(id, status, extended);
}

// A collection or property object a test fills; released at its end.
struct Collection {
    NSZelkUtil::IVMRTestCollection* c = ZelkUtil_Test_NewCollection();
    ~Collection() { c->Release(); }
    Collection& Put(const std::u16string& key, const plat::Variant& value) {
        plat::ScopedVariant k;
        k.setText(key);
        c->Put(&k.get(), &value);
        return *this;
    }
    plat::Variant Value() const { return Object(static_cast<IVMRDispatch*>(c)); }
};
struct Properties {
    NSZelkUtil::IVMRTestProperties* p = ZelkUtil_Test_NewProperties();
    ~Properties() { p->Release(); }
    Properties& Put(const char16_t* name, const plat::Variant& value) {
        p->Put(name, &value);
        return *this;
    }
    plat::Variant Value() const { return Object(static_cast<IVMRDispatch*>(p)); }
};

// The items and values of an agent whose protections all run, on a
// current Windows that is neither a management server nor the agent.
inline void HealthyAgent() {
    for (uint32_t id : {5u, 11u, 12u, 13u, 14u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u})
        Item(id, 1, 0);
    for (uint32_t id : {0x4021001u, 0x4023001u, 0x1012011u, 0x401C007u, 0x201D001u, 0x4023002u, 0x1012023u,
                        0x401F017u, 0x4020003u, 0x4017011u, 0x101204Fu})
        Config(id, Bool(true));
    Config(0x2025009, Ui4(1));
    Collection none;
    Config(0x4017014, none.Value());
    // Communication status: everything online.
    for (uint32_t id : {0x3015003u, 0x3015004u, 0x3015005u, 0x3015006u, 0x3075002u, 0x307B002u})
        Config(id, Bool(false));
    Config(0x3085007, Bool(false));
}

// Signature date halves of 2024-01-01 00:00 UTC.
inline constexpr uint64_t kSigFileTime = 133485408000000000ull;

}  // namespace zt
