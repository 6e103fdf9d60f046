// The plug-in object GetPlugin answers, and the module-wide notifier that
// fans configuration changes out to every live technology.
#pragma once

#include <cstdint>

#include <tarv/agent/engine.h>

namespace TarvPluginSupport {

// Holds no reference on its subscribers: a technology removes itself before
// it is destroyed. The list is not locked; the engine subscribes, removes and
// reports changes one at a time.
class CCallbackNotify final : public IConfigItemConcernedCallback {
public:
    // The live notifier with a new reference, or a new one (count 1) put in
    // the module's slot. Raises BadAllocation without memory.
    static CCallbackNotify* GetInstance();
    // The live notifier with a new reference, or null; never allocates.
    static CCallbackNotify* Existing();
    // Appends the callback unless it is already there. May raise BadAllocation.
    static void Subscribe(IConfigItemConcernedCallback* callback, CCallbackNotify* notifier);
    // Removes the first node holding the callback, if any.
    static void Unsubscribe(IConfigItemConcernedCallback* callback, CCallbackNotify* notifier);

    int32_t AddRef() override;                                         // 0
    int32_t Release() override;                                        // 1
    TarvResult QueryInterface(TarvIid iid, void** out) override;       // 2
    // Every subscriber in list order; their answers are ignored; answers 0.
    TarvResult OnConfigItemChanged(TProfile profile, uint32_t itemId) override;  // 3
    virtual void* DeletingDestructor(uint32_t flags);                 // 4

    uint32_t SubscriberCount() const { return count_; }

private:
    struct Node {
        Node* prev;
        Node* next;
        IConfigItemConcernedCallback* callback;
    };

    CCallbackNotify() = default;
    ~CCallbackNotify();

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    uint32_t count_ = 0;
    TarvRefCount refs_;
};

// IPlugin over the engine's factory. No count: the first Release ends it.
class CPluginCtrl final : public IPlugin {
public:
    explicit CPluginCtrl(TarvPluginFactory* factory) : factory_(factory) {}

    TarvResult CreateObject(uint32_t objectId, IPluginManager* pluginManager,
                            IManagerBase* manager, ITarvInterface** out) override;  // 0
    // Destroys the factory, then gives back the notifier reference.
    void Release() override;                                                        // 1
    TarvResult GetObjectId(uint32_t index, uint32_t* objectId) override;            // 2
    uint32_t GetVersion() override;                                                 // 3

    CCallbackNotify* notifier_ = nullptr;  // one reference
    TarvPluginFactory* factory_;           // owned
};

// The whole of GetPlugin: a new plug-in object, or null after cleaning up
// (the failure is traced). Never raises.
IPlugin* CreatePlugin() noexcept;

}  // namespace TarvPluginSupport
