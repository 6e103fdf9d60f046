#include "plugin.h"

#include <new>

#include <tarv/framework/values.h>

#include "allocator.h"
#include "ids.h"
#include "technologies.h"
#include "trace.h"

namespace TarvPluginSupport {

namespace {

// Message GUID of this file's trace messages.
constexpr plat::Guid kTraceFile{
    0x23AAC62C, 0x0301, 0x135B, {0x86, 0xAE, 0x06, 0x5D, 0x79, 0x4D, 0x9F, 0x29}};

// The one live notifier, or null.
CCallbackNotify* g_notifier = nullptr;

struct UpdateFile {
    uint32_t technology;
    uint32_t file;
    const char16_t* name;
};
constexpr UpdateFile kUpdateFiles[] = {
    {COMPONENT_MEMORY_TECH, vebmdt::kFilePlug, u"PLUG.sig"},
    {COMPONENT_MEMORY_TECH, vebmdt::kFileEng, u"ENG.sig"},
    {COMPONENT_EVENT_TECH, vebmdt::kFileNn, u"NN.sig"},
    {COMPONENT_EVENT_TECH, vebmdt::kFilePlug, u"PLUG.sig"},
    {COMPONENT_EVENT_TECH, vebmdt::kFileEng, u"ENG.sig"},
    {COMPONENT_SUBSCRIBED_EVENTS, vebmdt::kFilePlug, u"PLUG.sig"},
    {COMPONENT_SUBSCRIBED_EVENTS, vebmdt::kFileEng, u"ENG.sig"},
    {COMPONENT_QUIB_EVENTS, vebmdt::kFilePlug, u"PLUG.sig"},
    {COMPONENT_QUIB_EVENTS, vebmdt::kFileEng, u"ENG.sig"},
};

// Index in kTechnologies of each technology's link.
constexpr int kMemory = 0;
constexpr int kEvent = 1;
constexpr int kSubscribed = 2;
constexpr int kQuib = 3;

template <class T>
ITarvSerializable* NewValue(const T& value) {
    ITarvSerializable* object = TarvNew<CSimpleSerializable<T>>(value);
    if (object == nullptr) {
        throw vebmdt::BadAllocation();
    }
    return object;
}

// Where GetPlugin stopped, for its trace message.
struct Failure {
    TarvResult code = 0;
    const char* step = nullptr;
    uint32_t id = 0;
};

}  // namespace

// ---- CCallbackNotify ----------------------------------------------------------

CCallbackNotify* CCallbackNotify::GetInstance() {
    if (g_notifier != nullptr) {
        g_notifier->AddRef();
        return g_notifier;
    }
    void* block = vebmdt::AllocateNoThrow(sizeof(CCallbackNotify));
    if (block == nullptr) {
        throw vebmdt::BadAllocation();
    }
    g_notifier = new (block) CCallbackNotify();
    return g_notifier;
}

CCallbackNotify* CCallbackNotify::Existing() {
    if (g_notifier != nullptr) {
        g_notifier->AddRef();
    }
    return g_notifier;
}

void CCallbackNotify::Subscribe(IConfigItemConcernedCallback* callback, CCallbackNotify* notifier) {
    for (Node* n = notifier->head_; n != nullptr; n = n->next) {
        if (n->callback == callback) {
            return;
        }
    }
    auto* node = static_cast<Node*>(vebmdt::AllocateNoThrow(sizeof(Node)));
    if (node == nullptr) {
        throw vebmdt::BadAllocation();
    }
    *node = Node{notifier->tail_, nullptr, callback};
    if (notifier->tail_ != nullptr) {
        notifier->tail_->next = node;
    } else {
        notifier->head_ = node;
    }
    notifier->tail_ = node;
    ++notifier->count_;
}

void CCallbackNotify::Unsubscribe(IConfigItemConcernedCallback* callback,
                                  CCallbackNotify* notifier) {
    for (Node* n = notifier->head_; n != nullptr; n = n->next) {
        if (n->callback != callback) {
            continue;
        }
        (n->prev != nullptr ? n->prev->next : notifier->head_) = n->next;
        (n->next != nullptr ? n->next->prev : notifier->tail_) = n->prev;
        --notifier->count_;
        Qfree(n);
        return;
    }
}

int32_t CCallbackNotify::AddRef() { return refs_.Increment(); }

int32_t CCallbackNotify::Release() {
    const int32_t left = refs_.Decrement();
    if (left == 0) {
        DeletingDestructor(1);
    }
    return left;
}

TarvResult CCallbackNotify::QueryInterface(TarvIid iid, void** out) {
    const bool known = iid == IConfigItemConcernedCallback::kIid || iid == kIidEngineCallback;
    return TarvQueryAnswer(this, known, static_cast<IConfigItemConcernedCallback*>(this), out,
                           this);
}

TarvResult CCallbackNotify::OnConfigItemChanged(TProfile profile, uint32_t itemId) {
    for (Node* n = head_; n != nullptr;) {
        // Taken first: a subscriber may leave the list while it is called.
        Node* next = n->next;
        n->callback->OnConfigItemChanged(profile, itemId);
        n = next;
    }
    return 0;
}

void* CCallbackNotify::DeletingDestructor(uint32_t flags) {
    this->~CCallbackNotify();
    if (flags & 1) {
        Qfree(this);
    }
    return this;
}

CCallbackNotify::~CCallbackNotify() {
    for (Node* n = head_; n != nullptr;) {
        Node* next = n->next;
        Qfree(n);
        n = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
    if (g_notifier == this) {
        g_notifier = nullptr;
    }
}

// ---- CPluginCtrl ----------------------------------------------------------------

TarvResult CPluginCtrl::CreateObject(uint32_t objectId, IPluginManager* pluginManager,
                                     IManagerBase* manager, ITarvInterface** out) {
    return factory_->CreateObject(objectId, pluginManager, manager, out);
}

void CPluginCtrl::Release() {
    factory_->Release();
    factory_ = nullptr;
    if (notifier_ != nullptr) {
        notifier_->Release();
        notifier_ = nullptr;
    }
    vebmdt::QDelete(this);
}

TarvResult CPluginCtrl::GetObjectId(uint32_t index, uint32_t* objectId) {
    return factory_->GetObjectId(index, objectId);
}

uint32_t CPluginCtrl::GetVersion() { return factory_->GetVersion(); }

// ---- GetPlugin ----------------------------------------------------------------------

namespace {

struct Build {
    void* block = nullptr;
    TarvPluginFactory* factory = nullptr;
    ITarvObjectLink* links[4] = {};
    CPluginCtrl* plugin = nullptr;
    CTarvPluginSupport* support = nullptr;

    // The factory's block and construction, the four technologies' links, the
    // plug-in and its support, their registration, the defaults, the
    // subscribed items and the update-file subscriptions; false with
    // `failure` set when one fails.
    bool Run(Failure& failure);
    void CleanUp();
};

bool Build::Run(Failure& failure) {
    const auto fail = [&failure](TarvResult code, const char* step, uint32_t id = 0) {
        failure = Failure{code, step, id};
        return false;
    };
    try {
        block = vebmdt::AllocateNoThrow(sizeof(TarvPluginFactory));
        if (block == nullptr) {
            return fail(TARV_E_OUTOFMEMORY, "factory block");
        }
        const TarvResult constructed = TarvPluginFactory_Construct(block, nullptr);
        if (constructed != 0) {
            return fail(constructed, "TarvPluginFactory_Construct");
        }
        factory = static_cast<TarvPluginFactory*>(block);

        for (int i = 0; i < 4; ++i) {
            const vebmdt::TechnologyEntry& t = vebmdt::kTechnologies[i];
            links[i] = TarvPluginFactory_getObjectLink(factory, t.id, 1, t.creator, nullptr);
            // A link the engine cannot give would be called through below.
            if (links[i] == nullptr) {
                return fail(TARV_E_NOOBJECT, "getObjectLink", t.id);
            }
        }

        plugin = vebmdt::QNew<CPluginCtrl>(factory);
        plugin->notifier_ = CCallbackNotify::GetInstance();

        support = TarvPluginFactory_pluginSupport(factory);
        if (support == nullptr) {
            return fail(TARV_E_NOOBJECT, "pluginSupport");
        }

        for (int i = 0; i < 4; ++i) {
            const uint32_t id = vebmdt::kTechnologies[i].id;
            const TarvResult r = links[i]->Register(TarvObjectRegistration{id, 1, {0, 0, 0, 0, 0}});
            if (r < 0) {
                return fail(r, "Register", id);
            }
        }

        struct Default {
            int link;
            uint32_t item;
            ITarvSerializable* (*make)();
        };
        static const Default kDefaults[] = {
            {kEvent, kCfgEventSetting1, [] { return NewValue<uint32_t>(2); }},
            {kEvent, kCfgEventSetting2, [] { return NewValue<uint32_t>(10000000); }},
            {kEvent, kCfgEventVersion1, [] { return NewValue<std::u16string>(u"0.0.0.0"); }},
            {kEvent, kCfgEventVersion2, [] { return NewValue<std::u16string>(u"0.0.0.0"); }},
            {kEvent, kCfgEventVersion3, [] { return NewValue<std::u16string>(u"0.0.0.0"); }},
            {kEvent, kCfgEventVersion4, [] { return NewValue<std::u16string>(u"0.0.0.0"); }},
            {kMemory, kCfgMemoryTechEnabled, [] { return NewValue<bool>(true); }},
            {kSubscribed, kCfgSubscribedEventsEnabled, [] { return NewValue<bool>(true); }},
            {kQuib, kCfgQuibEventsEnabled, [] { return NewValue<bool>(true); }},
        };
        for (const Default& d : kDefaults) {
            // Released after the call whatever it answers.
            TarvPtr<ITarvSerializable> value(d.make());
            const TarvResult r = links[d.link]->SetDefault(d.item, value.Get(), 1);
            if (r < 0) {
                return fail(r, "SetDefault", d.item);
            }
        }

        for (ITarvObjectLink* link : links) {
            for (uint32_t item : vebmdt::kFollowedItems) {
                const TarvResult r = link->SubscribeItem(item, plugin->notifier_);
                if (r < 0) {
                    return fail(r, "SubscribeItem", item);
                }
            }
        }

        for (const UpdateFile& f : kUpdateFiles) {
            if (support->SetUpdateFileSubscription(f.technology, f.file, f.name, 0, 2, 2) < 0) {
                return fail(TARV_E_FAIL, "SetUpdateFileSubscription", f.file);
            }
        }

        for (int i = 0; i < 4; ++i) {
            const uint32_t id = vebmdt::kTechnologies[i].id;
            const TarvResult r = support->SetUpdates(id, links[i]);
            if (r < 0) {
                return fail(r, "SetUpdates", id);
            }
        }

        if (TarvPluginFactory_GetFactory(factory) == nullptr) {
            return fail(TARV_E_NOOBJECT, "GetFactory");
        }
        return true;
    } catch (const std::bad_alloc&) {
        return fail(TARV_E_OUTOFMEMORY, "allocation");
    } catch (...) {
        return fail(TARV_E_FAIL, "exception");
    }
}

void Build::CleanUp() {
    if (support != nullptr) {
        support->Release();
        support = nullptr;
    }
    if (plugin != nullptr) {
        if (plugin->notifier_ != nullptr) {
            plugin->notifier_->Release();
            plugin->notifier_ = nullptr;
        }
        vebmdt::QDelete(plugin);
        plugin = nullptr;
    }
    if (factory != nullptr) {
        TarvPluginFactory_Destruct(factory);
        factory = nullptr;
    }
    vebmdt::FreeIfNotNull(block);
    block = nullptr;
}

}  // namespace

IPlugin* CreatePlugin() noexcept {
    Build build;
    Failure failure;
    if (build.Run(failure)) {
        return build.plugin;
    }
    build.CleanUp();
    vebmdt::TraceLine line;
    line.Text("GetPlugin: ").Text(failure.step).Text(" failed with ").Hex(
        static_cast<uint32_t>(failure.code));
    if (failure.id != 0) {
        line.Text(" for ").Hex(failure.id);
    }
    vebmdt::TraceError(vebmdt::kTracePlugin, kTraceFile, 1, line);
    return nullptr;
}

}  // namespace TarvPluginSupport
