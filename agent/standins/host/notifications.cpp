// The stand-in's notification service: counted notifications with named
// fields, the registered consumers and providers, delivery, and the gate
// that holds a reader of a notification's id.
#include <algorithm>
#include <cstring>

#include <tarv/framework/archive.h>

#include "host_state.h"

namespace standin {

namespace {

// What an object field holds, as its bytes when it was set.
std::vector<uint8_t> ObjectBytes(ITarvInterface* object) {
    // An object without ITarvSerializable gives an empty vector, so its record has the same bytes
    // as that of a null object.
    TarvPtr<ITarvSerializable> serializable = TarvQuery<ITarvSerializable>(object);
    if (!serializable) return {};
    CTarvArchive archive(CTarvFactory::GetInstance());
    archive.WriteObject(serializable.Get());
    // The bytes are copied out because the archive is a local and ends with this function.
    return std::vector<uint8_t>(archive.Data(), archive.Data() + archive.GetLength());
}

// Keeps values in two forms: fields_ holds the latest value per name and answers the getters,
// while set_ lists the accepted SetValue calls in order for Record(). Setting one name twice
// leaves one entry in fields_ and two in set_. Neither is guarded by a lock here.
class Notification final : public Object<INotification> {
public:
    Notification(State& s, uint32_t id, uint32_t source = 0)
        : Object(s, "INotification " + Hex(id), false), id_(id), source_(source) {
        // The gate is read once, at creation. A later BlockInGetId changes notifications made
        // after it, not this one.
        block_ = s.With([&] { return s.blockInGetId; });
    }
    ~Notification() override {
        for (auto& [name, field] : fields_)
            if (field.object) field.object->Release();
    }
    // What the sender set, call by call.
    ServiceHost::SentNotification Record() const { return {id_, source_, set_}; }
    // The read is counted before the wait, so a held reader already shows in idReads. The wait
    // gives up s.lock while it sleeps, which lets Unblock take the lock and advance the
    // generation.
    uint32_t GetId() override {
        s.With([&] { return ++s.idReads; });
        if (block_) {
            std::unique_lock<std::mutex> guard(s.lock);
            // The reader waits for a generation other than the one it found on entry. If it enters
            // at 3, it leaves once Unblock makes it 4; an Unblock that ran earlier does not let it
            // through.
            const uint64_t generation = s.unblockGeneration;
            ++s.blockedInGetId;
            s.unblocked.wait(guard, [&] { return s.unblockGeneration != generation; });
            --s.blockedInGetId;
        }
        return id_;
    }
    // Copies the value, so the sender's buffer need only last for the call. Each TARV_E_INVALIDARG
    // return comes before set_ and fields_ are touched, so a refused call leaves the earlier value
    // of that name in place.
    TarvResult SetValue(const char16_t* name, const NotificationValue* value) override {
        if (name == nullptr || value == nullptr) return TARV_E_INVALIDARG;
        Field f{value->kind, 0, {}};
        if (value->kind == kNotificationObject) {
            // The data is where the sender keeps the object's pointer.
            if (value->data == nullptr || value->size != sizeof(void*)) return TARV_E_INVALIDARG;
            // The pointer is copied out of the sender's variable, and the reference taken here
            // passes to fields_ when f is moved there.
            std::memcpy(&f.object, value->data, sizeof(void*));
            if (f.object) f.object->AddRef();
        } else if (value->kind == kNotificationText && value->data) {
            // The size is in bytes and may include the terminator: "ab" sent with size 6 becomes
            // three units, and the loop below drops the trailing zero.
            f.text.assign(static_cast<const char16_t*>(value->data), value->size / 2);
            while (!f.text.empty() && f.text.back() == 0) f.text.pop_back();
        } else if (value->kind == kNotificationBool && value->data && value->size == 1) {
            // A bool may come as a single byte, which is widened here. One sent with four or more
            // bytes takes the next branch.
            f.number = *static_cast<const uint8_t*>(value->data);
        } else if (value->data && value->size >= 4) {
            // Only the first four bytes are kept, however large the value is. Text with null data
            // fails this test too and is refused below.
            std::memcpy(&f.number, value->data, 4);
        } else {
            return TARV_E_INVALIDARG;
        }
        // The record must be made before f is moved from below, since it copies f.text and
        // serializes the object as it is now; later changes to the object do not reach these
        // bytes.
        set_.push_back({name, f.kind, value->size, f.number, f.text, f.object ? ObjectBytes(f.object) : std::vector<uint8_t>{}});
        Field& kept = fields_[name];
        // The old object is released after the new one got its reference, so setting the same
        // object again cannot drop its last reference in between.
        if (kept.object) kept.object->Release();
        kept = std::move(f);
        return 0;
    }
    // Hands out a fresh copy that the caller must give back through FreeValue; until then it is
    // counted in outstanding_.
    TarvResult GetValue(const char16_t* name, NotificationValue* out) override {
        if (name == nullptr || out == nullptr) return TARV_E_INVALIDARG;
        auto it = fields_.find(name);
        if (it == fields_.end()) return TARV_E_FAIL;
        out->kind = it->second.kind;
        if (it->second.kind == kNotificationText) {
            auto* text = new char16_t[it->second.text.size() + 1];
            std::copy(it->second.text.begin(), it->second.text.end(), text);
            text[it->second.text.size()] = 0;
            out->size = static_cast<uint32_t>((it->second.text.size() + 1) * 2);
            out->data = text;
        } else {
            // Two char16_t make the four bytes of a number. Numbers and text share this element
            // type because FreeValue deletes both as char16_t arrays.
            auto* number = new char16_t[2];
            std::memcpy(number, &it->second.number, 4);
            out->size = 4;
            out->data = number;
        }
        ++outstanding_;
        return 0;
    }
    void FreeValue(NotificationValue* value) override {
        if (value && value->data) {
            delete[] static_cast<char16_t*>(value->data);
            // Clearing the pointer makes a second FreeValue on the same struct do nothing, so
            // outstanding_ is not lowered twice.
            value->data = nullptr;
            --outstanding_;
        }
    }
    TarvResult GetInt(const char16_t* name, void* buffer, uint32_t* size) override {
        if (name == nullptr || size == nullptr) return TARV_E_INVALIDARG;
        auto it = fields_.find(name);
        if (it == fields_.end() || it->second.kind == kNotificationText) return TARV_E_FAIL;
        // The size goes in as the buffer's capacity and comes out as the size needed or written. A
        // null buffer therefore asks for the size: it gets 4 with TARV_E_BUFFERTOOSMALL.
        if (buffer == nullptr || *size < 4) {
            *size = 4;
            return TARV_E_BUFFERTOOSMALL;
        }
        std::memcpy(buffer, &it->second.number, 4);
        *size = 4;
        return 0;
    }
    // With one reference and two values not yet freed this gives 3.
    int32_t Count() const override {
        // A value not given back counts against the balance.
        return count.Value() + outstanding_;
    }

private:
    struct Field {
        uint32_t kind;
        int32_t number;
        std::u16string text;
        ITarvInterface* object = nullptr;  // one reference held
    };
    uint32_t id_;
    uint32_t source_;
    std::vector<ServiceHost::SentField> set_;
    bool block_ = false;
    int32_t outstanding_ = 0;
    std::map<std::u16string, Field> fields_;
};

// Returns one answer per consumer that lists the id, not per registered consumer: if two of three
// list it, there are two answers, in order of registration.
std::vector<TarvResult> DeliverTo(State& s, INotification* n) {
    const uint32_t id = n->GetId();
    // Works on a copy of the list with a reference on each entry, so a consumer may unregister
    // itself or another during delivery. One removed after the copy was made is still asked and
    // called.
    auto consumers = s.With([&] {
        auto c = s.consumers;
        for (auto* x : c) x->AddRef();
        return c;
    });
    std::vector<TarvResult> answers;
    for (INotificationConsumer* c : consumers) {
        std::vector<uint32_t> ids = Ids([&](IList<uint32_t>* l) { return c->GetConsumedIds(l); });
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            answers.push_back(c->OnNotification(n));
        }
        c->Release();
    }
    return answers;
}

template <class T>
TarvResult Add(State& s, std::vector<T*>& list, T* item) {
    if (item == nullptr) return TARV_E_INVALIDARG;
    // The reference is taken before the item is listed, so a reader of the list does not meet an
    // entry without one. Duplicates are accepted, each with its own reference.
    item->AddRef();
    s.With([&] {
        list.push_back(item);
        return 0;
    });
    return 0;
}

// Takes out the first match only, so an item added twice must be removed twice. The release comes
// after the With block, which keeps a destructor it may trigger out of that block.
template <class T>
TarvResult Remove(State& s, std::vector<T*>& list, T* item) {
    const bool found = s.With([&] {
        auto it = std::find(list.begin(), list.end(), item);
        if (it == list.end()) return false;
        list.erase(it);
        return true;
    });
    if (!found) return TARV_E_FAIL;
    item->Release();
    return 0;
}

class NotificationService final : public Object<INotificationService> {
public:
    explicit NotificationService(State& s) : Object(s, "INotificationService", true) {}
    TarvResult RegisterConsumer(INotificationConsumer* c) override {
        if (s.Log("Notification.RegisterConsumer")) return TARV_E_FAIL;
        return Add(s, s.consumers, c);
    }
    TarvResult UnregisterConsumer(INotificationConsumer* c) override {
        // The result of Log is ignored here and in UnregisterProvider, so a call set to fail is
        // still carried out and the list's reference is given back.
        s.Log("Notification.UnregisterConsumer");
        return Remove(s, s.consumers, c);
    }
    TarvResult RegisterProvider(INotificationProvider* p) override {
        if (s.Log("Notification.RegisterProvider")) return TARV_E_FAIL;
        return Add(s, s.providers, p);
    }
    TarvResult UnregisterProvider(INotificationProvider* p) override {
        s.Log("Notification.UnregisterProvider");
        return Remove(s, s.providers, p);
    }
    INotification* CreateNotification(uint32_t id, uint32_t source, uint32_t, uint32_t) override {
        // A call set to fail gives null, so callers must check the result. The last two arguments
        // are ignored.
        if (s.Log("Notification.CreateNotification " + Hex(id) + " " + Hex(source))) return nullptr;
        return new Notification(s, id, source);
    }
    TarvResult HasConsumers(INotification* n, bool* out) override {
        if (s.Log("Notification.HasConsumers")) return TARV_E_FAIL;
        if (n == nullptr || out == nullptr) return TARV_E_INVALIDARG;
        const uint32_t id = n->GetId();
        *out = false;
        auto consumers = s.With([&] {
            auto c = s.consumers;
            for (auto* x : c) x->AddRef();
            return c;
        });
        // The loop has no early exit because each consumer holds a reference from the copy above
        // that must be released.
        for (INotificationConsumer* c : consumers) {
            std::vector<uint32_t> ids = Ids([&](IList<uint32_t>* l) { return c->GetConsumedIds(l); });
            *out = *out || std::find(ids.begin(), ids.end(), id) != ids.end();
            c->Release();
        }
        return 0;
    }
    TarvResult Send(INotification* n) override {
        if (n == nullptr) return TARV_E_INVALIDARG;
        // The id is read before the call is logged, as the log entry contains it. DeliverTo reads
        // it again, so one Send adds at least two id reads, and a gated notification needs an
        // Unblock for each.
        const uint32_t id = n->GetId();
        if (s.Log("Notification.Send " + Hex(id))) return TARV_E_FAIL;
        // A notification of another class has no Record(), so it appears in sent but not in
        // sentRecords, and the two lists can differ in length.
        auto* ours = dynamic_cast<Notification*>(n);
        s.With([&] {
            s.sent.push_back(id);
            if (ours) s.sentRecords.push_back(ours->Record());
            return 0;
        });
        // The notification is recorded before delivery, so one that a consumer sends from its
        // callback comes later in the list. The consumers' answers are dropped here; Deliver
        // returns them.
        DeliverTo(s, n);
        return 0;
    }
};

}  // namespace

void InstallNotifications(State& s) {
    s.Offer(INotificationService::kIid, new NotificationService(s), ByQuery::No,
            COMPONENT_HOST_SERVICES);
    // Gives back the references that Add took for consumers and providers still registered at
    // teardown.
    s.teardown.push_back([&s] {
        for (auto* c : s.Take(s.consumers)) c->Release();
        for (auto* p : s.Take(s.providers)) p->Release();
    });
}

// ---- facade ---------------------------------------------------------------------

INotification* ServiceHost::NewNotification(uint32_t id) { return new Notification(*state_, id); }
void ServiceHost::SetInt(INotification* n, const char16_t* name, int32_t value) {
    NotificationValue v{kNotificationInt32, 4, &value};
    n->SetValue(name, &v);
}
void ServiceHost::SetText(INotification* n, const char16_t* name, const char16_t* text) {
    std::u16string t(text);
    // The size is in bytes with the terminator: "ab" gives (2 + 1) * 2 = 6.
    NotificationValue v{kNotificationText, static_cast<uint32_t>((t.size() + 1) * 2),
                        const_cast<char16_t*>(t.c_str())};
    n->SetValue(name, &v);
}
// Opening the gate does not wake readers already held; that takes Unblock.
void ServiceHost::BlockInGetId(bool block) {
    state_->With([&] { return state_->blockInGetId = block; });
}
void ServiceHost::Unblock() {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->unblockGeneration;
    state_->unblocked.notify_all();
}
// A test can wait for this to rise before it calls Unblock, since an Unblock that comes before the
// reader waits has no effect on it.
int32_t ServiceHost::BlockedInGetId() const {
    return state_->With([&] { return state_->blockedInGetId; });
}
int32_t ServiceHost::NotificationIdReads() const {
    return state_->With([&] { return state_->idReads; });
}
std::vector<uint32_t> ServiceHost::Sent() const {
    return state_->With([&] { return state_->sent; });
}
std::vector<ServiceHost::SentNotification> ServiceHost::SentNotifications() const {
    return state_->With([&] { return state_->sentRecords; });
}
// Unlike Send, this neither logs a call nor records the notification.
std::vector<TarvResult> ServiceHost::Deliver(INotification* notification) {
    return DeliverTo(*state_, notification);
}
int32_t ServiceHost::Consumers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->consumers.size()); });
}
int32_t ServiceHost::Providers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->providers.size()); });
}

}  // namespace standin
