// The module's request and response messages: what other modules and the
// host send the module inside an envelope, rebuilt by type name through the
// module's factory, executed against the published diagnostic manager and
// answered with a reply envelope.
//
// Every field is raw little-endian, in the order declared; each field read
// or written is one framed step of the archive. Lists read from the wire
// stop at the first entry that does not read whole and keep only whole
// entries; a written count is the number of entries that follow.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include <tarv/framework/archive.h>
#include <tarv/framework/message.h>
#include <tarv/framework/values.h>

namespace autodiag {

namespace type_name {
inline constexpr const char16_t* kNewGetInfo = u"class CMsgModDovazNewGetDiagnosticInfo *";
inline constexpr const char16_t* kNewGetInfoReply = u"class CRspModDovazNewGetDiagnosticInfo *";
inline constexpr const char16_t* kCheckGroup = u"class CMsgModDovazCheckGroup *";
inline constexpr const char16_t* kCheckItem = u"class CMsgModDovazCheckItem *";
inline constexpr const char16_t* kDoDiagnostic = u"class CMsgModDovazDoDiagnostic *";
inline constexpr const char16_t* kGetInfo = u"class CMsgModDovazGetDiagnosticInfo *";
inline constexpr const char16_t* kGetGroupInfo = u"class CMsgModDovazGetItemGroupInfo *";
inline constexpr const char16_t* kGetItemInfo = u"class CMsgModDovazGetItemInfo *";
inline constexpr const char16_t* kItemStatusChanged = u"class CMsgModDovazItemStatusChanged *";
inline constexpr const char16_t* kGetInfoReply = u"class CRspModDovazGetDiagnosticInfo *";
inline constexpr const char16_t* kGetGroupInfoReply = u"class CRspModDovazGetItemGroupInfo *";
inline constexpr const char16_t* kGetItemInfoReply = u"class CRspModDovazGetItemInfo *";
}  // namespace type_name

// Results of the list requests the manager could not answer.
inline constexpr int32_t kNoDiagnosticInfo = -1034;
inline constexpr int32_t kNoGroupInfo = -1000;

// The module's whole factory sequence: its first two names, the exit
// handler, the framework's 22 types, then its requests, the envelope and the
// responses. Run once, from the module's load.
void RegisterModuleTypes();

// Shared body of the message classes: count, the serializable interface
// only, the slots that do nothing, the deleting destructor; Derived gives
// kTypeName, WriteFields and ReadFields.
template <class Derived>
class CModDovazMessage : public ITarvSerializable {
    TARV_REFCOUNTED_BODY(CModDovazMessage)

public:
    static ITarvSerializable* CreateInstance() { return TarvNew<Derived>(); }

    TarvResult QueryInterface(TarvIid iid, void** out) override {
        return TarvQueryAnswer(this, iid == ITarvSerializable::kIid, static_cast<ITarvSerializable*>(this),
                               out, this);
    }
    void Reset() override {}
    void Clear() override {}
    const char16_t* GetTypeName() override { return Derived::kTypeName; }
    void OnSerialized(ITarvArchive*) override {}
    void OnDeserialized(ITarvArchive*) override {}
    TarvResult Serialize(ITarvArchive* archive) override {
        CTarvArchive* a = TarvArchiveOf(archive);
        if (a == nullptr) return TARV_E_INVALIDARG;
        static_cast<Derived*>(this)->WriteFields(*a);
        return static_cast<TarvResult>(a->GetStatus());
    }
    TarvResult Deserialize(ITarvArchive* archive) override {
        CTarvArchive* a = TarvArchiveOf(archive);
        if (a == nullptr) return TARV_E_INVALIDARG;
        try {
            static_cast<Derived*>(this)->ReadFields(*a);
        } catch (...) {
            TarvNoteAllocationFailure();
            a->SetStatus(kArchiveStatusFail);
        }
        return static_cast<TarvResult>(a->GetStatus());
    }
    // Through an archive; the classes of one or two fields copy them.
    void CopyFrom(ITarvSerializable* source) override { TarvCopyThroughArchive(this, source); }
    ITarvMessageBase* Execute() override { return nullptr; }
    virtual void* DeletingDestructor(uint32_t flags) {  // 12
        Derived* self = static_cast<Derived*>(this);
        self->~Derived();
        if (flags & 1) ::operator delete(static_cast<void*>(self));
        return self;
    }

protected:
    ~CModDovazMessage() = default;

    // `source` as this class, or null when it is another.
    static Derived* Same(ITarvSerializable* source) {
        if (source == nullptr || !TarvSameTypeName(source->GetTypeName(), Derived::kTypeName)) return nullptr;
        return static_cast<Derived*>(source);
    }
};

// One entry of the list responses.
struct ItemInfo {
    int32_t errorId = 0;
    int32_t extendedInfo = 0;
    int32_t percent = 0;
    bool operator==(const ItemInfo&) const = default;
};
using ItemInfoMap = std::map<uint32_t, ItemInfo>;

// ---- requests ---------------------------------------------------------------

class CMsgModDovazCheckGroup final : public CModDovazMessage<CMsgModDovazCheckGroup> {
public:
    static constexpr const char16_t* kTypeName = type_name::kCheckGroup;
    void CopyFrom(ITarvSerializable* source) override;
    ITarvMessageBase* Execute() override;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    uint32_t groupId = 0;
};

class CMsgModDovazCheckItem final : public CModDovazMessage<CMsgModDovazCheckItem> {
public:
    static constexpr const char16_t* kTypeName = type_name::kCheckItem;
    void CopyFrom(ITarvSerializable* source) override;
    ITarvMessageBase* Execute() override;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    uint32_t itemId = 0;
};

class CMsgModDovazDoDiagnostic final : public CModDovazMessage<CMsgModDovazDoDiagnostic> {
public:
    static constexpr const char16_t* kTypeName = type_name::kDoDiagnostic;
    ITarvMessageBase* Execute() override;
    void WriteFields(CTarvArchive&) const {}
    void ReadFields(CTarvArchive&) {}
};

class CMsgModDovazGetDiagnosticInfo final : public CModDovazMessage<CMsgModDovazGetDiagnosticInfo> {
public:
    static constexpr const char16_t* kTypeName = type_name::kGetInfo;
    void CopyFrom(ITarvSerializable* source) override;
    ITarvMessageBase* Execute() override;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    uint32_t refresh = 0;
};

class CMsgModDovazGetItemGroupInfo final : public CModDovazMessage<CMsgModDovazGetItemGroupInfo> {
public:
    static constexpr const char16_t* kTypeName = type_name::kGetGroupInfo;
    void CopyFrom(ITarvSerializable* source) override;
    ITarvMessageBase* Execute() override;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    uint32_t groupId = 0;
    uint32_t refresh = 0;
};

class CMsgModDovazGetItemInfo final : public CModDovazMessage<CMsgModDovazGetItemInfo> {
public:
    static constexpr const char16_t* kTypeName = type_name::kGetItemInfo;
    void CopyFrom(ITarvSerializable* source) override;
    ITarvMessageBase* Execute() override;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    uint32_t itemId = 0;
    uint32_t refresh = 0;
};

// Rebuilt when it arrives, never built nor executed by the module.
class CMsgModDovazItemStatusChanged final : public CModDovazMessage<CMsgModDovazItemStatusChanged> {
public:
    static constexpr const char16_t* kTypeName = type_name::kItemStatusChanged;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    uint32_t fields[5] = {};
};

// Any mix of everything stored, chosen groups and chosen items in one exchange.
class CMsgModDovazNewGetDiagnosticInfo final : public CModDovazMessage<CMsgModDovazNewGetDiagnosticInfo> {
public:
    static constexpr const char16_t* kTypeName = type_name::kNewGetInfo;
    ITarvMessageBase* Execute() override;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    uint8_t refresh = 0;
    uint8_t all = 0;
    std::set<int32_t> items;
    std::set<int32_t> groups;
};

// ---- responses ----------------------------------------------------------------

class CRspModDovazGetDiagnosticInfo final : public CModDovazMessage<CRspModDovazGetDiagnosticInfo> {
public:
    static constexpr const char16_t* kTypeName = type_name::kGetInfoReply;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    // The count read from the wire; a written one is the map's size.
    uint32_t count = 0;
    int32_t health = 0;
    uint32_t sequence = 0;
    ItemInfoMap entries;
};

class CRspModDovazGetItemGroupInfo final : public CModDovazMessage<CRspModDovazGetItemGroupInfo> {
public:
    static constexpr const char16_t* kTypeName = type_name::kGetGroupInfoReply;
    void CopyFrom(ITarvSerializable* source) override;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    uint32_t count = 0;
    int32_t health = 0;
    ItemInfoMap entries;
};

class CRspModDovazGetItemInfo final : public CModDovazMessage<CRspModDovazGetItemInfo> {
public:
    static constexpr const char16_t* kTypeName = type_name::kGetItemInfoReply;
    void CopyFrom(ITarvSerializable* source) override;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    int32_t errorId = 0;
    int32_t extendedInfo = 0;
};

struct GroupInfo {
    int32_t errorPercent = 0;
    std::set<int32_t> members;
    bool operator==(const GroupInfo&) const = default;
};

class CRspModDovazNewGetDiagnosticInfo final : public CModDovazMessage<CRspModDovazNewGetDiagnosticInfo> {
public:
    static constexpr const char16_t* kTypeName = type_name::kNewGetInfoReply;
    void WriteFields(CTarvArchive& a) const;
    void ReadFields(CTarvArchive& a);
    int32_t globalErrorPercent = 0;
    uint32_t sequence = 0;
    ItemInfoMap itemsInfo;
    std::map<uint32_t, GroupInfo> groupsInfo;
};

}  // namespace autodiag
