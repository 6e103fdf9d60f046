// What the module's configurables share: the count, QueryInterface for the
// IConfigurable identifier and the two reserved slots.
#pragma once

#include <tarv/framework/config.h>

namespace ctrlcfg {

class CModuleConfigurable : public IConfigurable {
public:
    int32_t AddRef() override { return refs_.Increment(); }
    int32_t Release() override {
        const int32_t left = refs_.Decrement();
        if (left == 0) {
            DeletingDestructor(1);
        }
        return left;
    }
    // Only the IConfigurable identifier; an unknown one before a null out.
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (!(iid == IConfigurable::kIid)) {
            return TARV_E_NOINTERFACE;
        }
        if (out == nullptr) {
            return TARV_E_INVALIDARG;
        }
        AddRef();
        *out = static_cast<IConfigurable*>(this);
        return 0;
    }
    TarvResult Reserved12(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    TarvResult Reserved13(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }

protected:
    CModuleConfigurable() = default;
    ~CModuleConfigurable() = default;

private:
    TarvRefCount refs_;
};

// `delete` of a class whose destructor is private to it, for its slot 14.
#define CTRLCFG_DELETING_DESTRUCTOR(Class)          \
    void* DeletingDestructor(uint32_t flags) override { \
        this->~Class();                             \
        if (flags & 1) {                            \
            ::operator delete(this);                \
        }                                           \
        return this;                                \
    }

}  // namespace ctrlcfg
