// IConfigurableImpl (local item entries plus an optional delegate), the typed
// configuration getters and CConfigSession, which gathers a module's
// configuration interfaces from the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tarv/framework/config.h>
#include <tarv/framework/values.h>

// Base of a module's configurable; the derived class supplies AddRef,
// Release, QueryInterface and the deleting destructor.
class IConfigurableImpl : public IConfigurable {
public:
    struct Entry {
        uint32_t itemId;
        ITarvSerializable* value;  // one reference held
        bool writable;
    };

    explicit IConfigurableImpl(uint32_t id = 0) : id_(id) {}
    IConfigurableImpl(const IConfigurableImpl&) = delete;
    IConfigurableImpl& operator=(const IConfigurableImpl&) = delete;

    uint32_t GetId() override { return id_; }
    TarvResult EnumerateIds(IList<uint32_t>* sink) override;
    TarvResult BeginUpdate(int32_t batch) override;
    TarvResult EndUpdate(int32_t batch) override;
    TarvResult SetValue(int32_t batch, int32_t profile, uint32_t itemId,
                        ITarvSerializable* value) override;
    TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override;
    TarvResult ResetProfile(int32_t profile) override;
    TarvResult CopyProfile(int32_t profile, int32_t source) override;
    TarvResult RemoveProfile(int32_t profile) override;
    TarvResult Reserved12(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;
    TarvResult Reserved13(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;

    void SetId(uint32_t id) { id_ = id; }
    // Adopts the reference that comes with `value`; TARV_E_OUTOFMEMORY (and
    // the value released) when the entry cannot be stored.
    TarvResult AddEntry(uint32_t itemId, ITarvSerializable* value, bool writable);
    // Holds its own reference to `delegate` (null clears it).
    void SetDelegate(IConfigurable* delegate);
    IConfigurable* GetDelegate() const { return delegate_; }
    // The first entry with the id, or null.
    Entry* FindEntry(uint32_t itemId);
    const std::vector<Entry>& Entries() const { return entries_; }

protected:
    ~IConfigurableImpl();

private:
    uint32_t id_;
    std::vector<Entry> entries_;
    IConfigurable* delegate_ = nullptr;
};

// ---- typed getters ----------------------------------------------------------
// One query; only the first result is used, every result is released. Returns
// the query's result when it failed or came back empty (out untouched), else
// the first result's status (out set when that status is not negative; a value
// of another type yields the default value).

TarvResult ReadConfigBool(IConfigTransport* transport, int32_t profile, uint32_t itemId,
                          bool* out);
TarvResult ReadConfigUInt32(IConfigTransport* transport, int32_t profile, uint32_t itemId,
                            uint32_t* out);
TarvResult ReadConfigUInt32(IConfigTransport* transport, uint32_t itemId, uint32_t* out);
TarvResult ReadConfigString(IConfigTransport* transport, uint32_t itemId, std::u16string* out);

// Releases every result a query left in `results` and empties it.
void TarvReleaseConfigResults(ConfigResultList& results);

// ---- CConfigSession ---------------------------------------------------------

class CConfigSession {
public:
    // The host is asked for IConfigService; with moduleId other than 0 the
    // module's container (kind 0) is opened too.
    CConfigSession(ITarvInterface* host, uint32_t moduleId);
    ~CConfigSession() = default;
    CConfigSession(const CConfigSession&) = delete;
    CConfigSession& operator=(const CConfigSession&) = delete;

    // True exactly when ReadConfigString answers 0 or more.
    bool GetString(uint32_t itemId, std::u16string* out);

    IConfigTransport* GetTransport() const { return transport_.Get(); }
    IConfigRegistry* GetRegistry() const { return registry_.Get(); }
    ITarvInterface* GetContainer() const { return container_.Get(); }
    ITarvInterface* GetAuxiliary() const { return auxiliary_.Get(); }

private:
    TarvPtr<IConfigTransport> transport_;
    TarvPtr<ITarvInterface> auxiliary_;
    TarvPtr<IConfigRegistry> registry_;
    TarvPtr<ITarvInterface> container_;
};
