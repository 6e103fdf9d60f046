// What the module's configurables share: the count, QueryInterface for the
// IConfigurable identifier and the two reserved slots; and for those over a
// host store, the store and its pass-through slots.
#pragma once

#include <new>

#include <tarv/framework/config.h>
#include <tarv/modules/trace.h>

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

// A call for an item (or for a component's ids) that raises answers
// instead, and the failure is traced as message `number` of the caller's
// file.
template <class F>
TarvResult GuardedItemCall(const plat::Guid& file, uint16_t number, uint32_t itemId, F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        tarv_module::Trace(file, tarv_module::kError, number, u"call for ", tarv_module::Hex{itemId}, u": no memory");
        return TARV_E_OUTOFMEMORY;
    } catch (...) {
        tarv_module::Trace(file, tarv_module::kError, number, u"call for ", tarv_module::Hex{itemId}, u": failed");
        return TARV_E_FAIL;
    }
}

// A configurable over one host store, on which it holds a counted reference
// (the store may be null: then every slot that needs it answers TARV_E_FAIL).
// The update slots and the profile reset pass straight to the store. Its
// item slots check the store and the value, and answer for a call that
// raises (traced as message `callMessage` of the owner's file); the owner
// gives each item's read and write.
class CStoreConfigurable : public CModuleConfigurable {
public:
    TarvResult SetValue(int32_t batch, int32_t profile, uint32_t itemId, ITarvSerializable* value) final {
        return GuardedItemCall(traceFile_, callMessage_, itemId, [&]() -> TarvResult {
            if (store_ == nullptr) {
                return TARV_E_FAIL;
            }
            if (value == nullptr) {
                return TARV_E_INVALIDARG;
            }
            return DoSetValue(batch, profile, itemId, value);
        });
    }
    TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) final {
        return GuardedItemCall(traceFile_, callMessage_, itemId, [&]() -> TarvResult {
            if (store_ == nullptr || out == nullptr) {
                return TARV_E_FAIL;
            }
            return DoGetValue(profile, itemId, out);
        });
    }
    TarvResult BeginUpdate(int32_t batch) override {
        return store_ != nullptr ? store_->BeginUpdate(batch) : TARV_E_FAIL;
    }
    // The store's EndUpdate, committed when it succeeds.
    TarvResult EndUpdate(int32_t batch) override {
        if (store_ == nullptr) {
            return TARV_E_FAIL;
        }
        const TarvResult r = store_->EndUpdate(batch);
        if (r == 0) {
            store_->Commit();
        }
        return r;
    }
    TarvResult ResetProfile(int32_t profile) override {
        return store_ != nullptr ? store_->CopyProfile(profile, 0) : TARV_E_FAIL;
    }

protected:
    CStoreConfigurable(IConfigStore* store, const plat::Guid& traceFile, uint16_t callMessage)
        : store_(store), traceFile_(traceFile), callMessage_(callMessage) {
        if (store_ != nullptr) {
            store_->AddRef();
        }
    }
    ~CStoreConfigurable() {
        if (store_ != nullptr) {
            store_->Release();
        }
    }
    // A write that passes through: a batch-0 write the store takes is
    // committed at once.
    TarvResult StoreSetValue(int32_t batch, int32_t profile, uint32_t itemId, ITarvSerializable* value) {
        const TarvResult r = store_->SetValue(batch, profile, itemId, value);
        if (r == 0 && batch == 0) {
            store_->Commit();
        }
        return r;
    }

    // An item's write and read, with a store and a value or an out; they
    // may raise.
    virtual TarvResult DoSetValue(int32_t batch, int32_t profile, uint32_t itemId, ITarvSerializable* value) = 0;
    virtual TarvResult DoGetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) = 0;

    IConfigStore* store_;

private:
    const plat::Guid& traceFile_;
    uint16_t callMessage_;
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
