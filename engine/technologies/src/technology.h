// What the four analysis technologies share: both views over one count,
// QueryInterface, the creator, construction and destruction, the three
// followed configuration items, the plain activation, Initialize and Reload.
//
// Derived provides (the base declares no virtual function after slot 8, so
// that a class's own slots start at 9):
//   static constexpr uint32_t kId, kTraceFlag;   technology id and trace bit
//   Flag activation_;                            the activation flag
//   TarvResult ConstructClass();                 its own part of construction,
//                                                after the coordinator is made
//   void DestroyClass();                         its undoing at destruction
//   TarvResult LoadItems(TItemChangeType, TItemStatus);
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include <tarv/agent/engine.h>

#include "allocator.h"
#include "ids.h"
#include "plugin.h"
#include "trace.h"

namespace vebmdt {

// A setting of a technology that a configuration change writes while the
// engine's other threads analyse with it.
class Flag {
public:
    constexpr explicit Flag(bool value) : value_(value) {}
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;
    Flag& operator=(bool value) {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator bool() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> value_;
};

using TarvPluginSupport::CCallbackNotify;

// Message GUID of the shared part's trace messages.
inline constexpr plat::Guid kTechnologyTraceFile{
    0x51DA931C, 0xFD84, 0xE89A, {0xF7, 0xCA, 0xA0, 0xDF, 0x63, 0xB9, 0x78, 0x48}};

void TraceCreationFailure(uint32_t flag, uint32_t id, TarvResult code, const char* what);

// The secondary view's own slot lives in a base of its own: an override of a
// secondary base's function declared in the technology class would take a
// slot of the primary view's table too (after slot 8), and move the class's
// own slots.
template <class Technology>
class CTechnologyCallback : public IConfigItemConcernedCallback {
public:
    // Slot 3 of the secondary view. The answer is always 0.
    TarvResult OnConfigItemChanged(TProfile profile, uint32_t itemId) override {
        return static_cast<Technology*>(this)->ConfigItemChanged(profile, itemId);
    }

protected:
    ~CTechnologyCallback() = default;
};

template <class Derived>
class CTechnology : public ISampleAnalyzer, public CTechnologyCallback<CTechnology<Derived>> {
public:
    // The creator registered for Derived: count 1 on the primary view, or null.
    static ITarvInterface* TARV_ENGINE_CDECL Create(IPluginManager* pluginManager,
                                                    IManagerBase* manager,
                                                    TInstanceType* instanceType) noexcept {
        if (instanceType != nullptr) {
            *instanceType = kInstanceType;
        }
        void* block = AllocateNoThrow(sizeof(Derived));
        if (block == nullptr) {
            TraceCreationFailure(Derived::kTraceFlag, Derived::kId, TARV_E_OUTOFMEMORY,
                                 BadAllocation().what());
            return nullptr;
        }
        auto* object = new (block) Derived(pluginManager, manager);
        const char* what = nullptr;
        const TarvResult code = object->Construct(what);
        if (code < 0) {
            object->~Derived();
            Qfree(block);
            TraceCreationFailure(Derived::kTraceFlag, Derived::kId, code, what);
            return nullptr;
        }
        return static_cast<ISampleAnalyzer*>(object);
    }

    int32_t AddRef() override { return refs_.Increment(); }      // 0
    int32_t Release() override {                                 // 1
        const int32_t left = refs_.Decrement();
        if (left == 0) {
            DeletingDestructor(1);
        }
        return left;
    }
    // Both views answer the engine's two technology identifiers with the primary view.
    TarvResult QueryInterface(TarvIid iid, void** out) override {  // 2
        const bool known = iid == ITarvEngineInterface::kIid || iid == ISampleAnalyzer::kIid;
        ISampleAnalyzer* primary = this;
        return TarvQueryAnswer(this, known, primary, out, primary);
    }

    // Plain form; the event technologies have their own.
    TarvResult Activate() override {  // 3
        PushActivation();
        return 0;
    }
    void Deactivate() override {}  // 4

    TarvResult Initialize(TProfile profile) override {  // 5
        try {
            profile_ = profile;
            const TarvResult loaded = self().LoadItems(-1, -1);
            ConfigItemChanged(profile, kCfgTechnologyActivation);
            initialized_ = true;
            return loaded;
        } catch (const std::bad_alloc&) {
            return TARV_E_OUTOFMEMORY;
        } catch (...) {
            return TARV_E_FAIL;
        }
    }

    TarvResult Reload(TItemChangeType changeType) override {  // 6
        try {
            return self().LoadItems(changeType, 1);
        } catch (const std::bad_alloc&) {
            return TARV_E_OUTOFMEMORY;
        } catch (...) {
            return TARV_E_FAIL;
        }
    }

    // Slot 7, Analyze, is the class's.

    // Releases the coordinator, leaves the notifier, undoes the class's
    // steps and, with flag bit 0, frees the block.
    virtual void* DeletingDestructor(uint32_t flags) {  // 8
        if (coordinator_ != nullptr) {
            NCoordInterface* coordinator = coordinator_;
            coordinator_ = nullptr;
            coordinator->Release();
        }
        // Without a live notifier nothing holds this object: asking for one
        // would only make an empty notifier (and could fail for memory).
        CCallbackNotify* notifier = CCallbackNotify::Existing();
        if (notifier != nullptr) {
            CCallbackNotify::Unsubscribe(secondary(), notifier);
        }
        self().DestroyClass();
        if (notifier != nullptr) {
            notifier->Release();
        }
        Derived* object = &self();
        object->~Derived();
        if (flags & 1) {
            Qfree(object);
        }
        return object;
    }

    // The secondary view's OnConfigItemChanged. The answer is always 0.
    TarvResult ConfigItemChanged(TProfile profile, uint32_t itemId) {
        if (profile != profile_ && profile != kAnyProfile) {
            return 0;
        }
        if (itemId == kCfgTechnologyActivation) {
            bool value = false;
            if (manager_->ReadBool(profile_, itemId, &value) >= 0) {
                self().activation_ = value;
                PushActivation();
            }
        } else if (itemId == kCfgGlobal25 || itemId == kCfgGlobal5B) {
            uint32_t value = 0;
            if (manager_->ReadUInt32(profile_, itemId, &value) >= 0 && coordinator_ != nullptr) {
                coordinator_->SetValue(itemId == kCfgGlobal25 ? kCoordGlobal25 : kCoordGlobal5B,
                                       &value, 4);
            }
        }
        return 0;
    }

    int32_t RefCount() const { return refs_.Value(); }
    TProfile Profile() const { return profile_; }
    bool Initialized() const { return initialized_; }

protected:
    CTechnology(IPluginManager* pluginManager, IManagerBase* manager)
        : pluginManager_(pluginManager), manager_(manager) {}
    ~CTechnology() = default;

    IConfigItemConcernedCallback* secondary() { return this; }

    // The enabled-item loader: reads `item` into `enabled` when the change
    // needs it; answers the reader's result, or 0 when nothing was read.
    TarvResult LoadEnabledItem(uint32_t item, Flag& enabled, TItemChangeType changeType,
                               TItemStatus status) {
        if (!CUManagerBase_IsReloadNeeded(manager_, profile_, item, changeType, status)) {
            return 0;
        }
        bool value = false;
        const int32_t r = CUManagerBase_GetBOOLConfigValue(manager_, profile_, item, 0, &value);
        if (r == 0) {
            enabled = value;
        }
        return r;
    }

    TarvRefCount refs_;
    IPluginManager* pluginManager_;
    IManagerBase* manager_;
    TProfile profile_ = 0;
    bool initialized_ = false;
    NCoordInterface* coordinator_ = nullptr;

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    void PushActivation() {
        if (coordinator_ != nullptr) {
            const uint32_t value = self().activation_ ? 1 : 0;
            coordinator_->SetValue(kCoordActivation, &value, 4);
        }
    }

    // The notifier's subscription, the coordinator, then the class's own part.
    // A failure undoes what was done, so the notifier never keeps a freed
    // technology and nothing stays counted.
    TarvResult Construct(const char*& what) noexcept {
        CCallbackNotify* notifier = nullptr;
        bool subscribed = false;
        TarvResult code = 0;
        try {
            notifier = CCallbackNotify::GetInstance();
            CCallbackNotify::Subscribe(secondary(), notifier);
            subscribed = true;
            code = NCoordInterface_create(&coordinator_, manager_, kCoordinatorFlags);
            if (code >= 0 && coordinator_ == nullptr) {
                code = TARV_E_NOOBJECT;
            }
            if (code >= 0) {
                code = self().ConstructClass();
            }
        } catch (const std::bad_alloc& e) {
            what = e.what();
            code = TARV_E_OUTOFMEMORY;
        } catch (...) {
            code = TARV_E_FAIL;
        }
        if (code < 0) {
            if (subscribed) {
                CCallbackNotify::Unsubscribe(secondary(), notifier);
            }
            if (coordinator_ != nullptr) {
                NCoordInterface* coordinator = coordinator_;
                coordinator_ = nullptr;
                coordinator->Release();
            }
        }
        if (notifier != nullptr) {
            notifier->Release();
        }
        return code;
    }
};

}  // namespace vebmdt
