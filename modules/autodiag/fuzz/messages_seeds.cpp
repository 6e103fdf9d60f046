// Seeds of the messages target: every request, response and notification of
// the module, written by its own message classes with the fields its wire
// tests use, each in an envelope (first byte even) and as a bare object
// (first byte odd); the reply envelopes that carry a result only; and the
// hostile counts and cut requests its wire tests read. A message class the
// module registers without a seed here fails the writer.
#include <set>
#include <string>

#include "archive_bytes.h"
#include "messages.h"
#include "seed_writer.h"

namespace tarv_fuzz {
namespace {

using namespace autodiag;

std::set<std::u16string> seeded;

// One message, filled in by `fill`, in both forms.
template <class T, class Fill>
void Seed(SeedSink& out, const std::string& what, Fill fill) {
    seeded.insert(T::kTypeName);
    TarvPtr<T> message(static_cast<T*>(T::CreateInstance()));
    fill(*message.Get());
    out.Add("envelope-" + what, Prefixed(0, EnvelopeBytes(message.Get())));
    out.Add("object-" + what, Prefixed(1, ObjectBytes(message.Get())));
}

void Requests(SeedSink& out) {
    Seed<CMsgModDovazCheckGroup>(out, "check-group", [](auto& m) { m.groupId = 7; });
    Seed<CMsgModDovazCheckItem>(out, "check-item", [](auto& m) { m.itemId = 0xFFFFFFFE; });
    Seed<CMsgModDovazDoDiagnostic>(out, "do-diagnostic", [](auto&) {});
    Seed<CMsgModDovazGetDiagnosticInfo>(out, "get-diagnostic-info", [](auto& m) { m.refresh = 2; });
    Seed<CMsgModDovazGetItemGroupInfo>(out, "get-item-group-info", [](auto& m) {
        m.groupId = 3;
        m.refresh = 1;
    });
    Seed<CMsgModDovazGetItemInfo>(out, "get-item-info", [](auto& m) {
        m.itemId = 5;
        m.refresh = 1;
    });
    Seed<CMsgModDovazNewGetDiagnosticInfo>(out, "new-get-diagnostic-info", [](auto& m) {
        m.refresh = 1;
        m.items = {-4, 9};
        m.groups = {3};
    });
    Seed<CMsgModDovazNewGetDiagnosticInfo>(out, "new-get-diagnostic-info-all", [](auto& m) {
        m.refresh = 1;
        m.all = 1;
    });
}

void Notifications(SeedSink& out) {
    Seed<CMsgModDovazItemStatusChanged>(out, "item-status-changed", [](auto& m) {
        for (uint32_t i = 0; i < 5; ++i) m.fields[i] = i + 1;
    });
}

void Responses(SeedSink& out) {
    Seed<CRspModDovazGetDiagnosticInfo>(out, "get-diagnostic-info-reply", [](auto& m) {
        m.health = 99;
        m.sequence = 0x01020304;
        m.entries[5] = {9, 0, 40};
        m.entries[11] = {48, 3, 12};
    });
    Seed<CRspModDovazGetItemGroupInfo>(out, "get-item-group-info-reply", [](auto& m) {
        m.health = 47;
        m.entries[5] = {9, 0, 40};
        m.entries[11] = {48, 2, 12};
    });
    Seed<CRspModDovazGetItemGroupInfo>(out, "get-item-group-info-reply-empty", [](auto& m) { m.health = -7; });
    Seed<CRspModDovazGetItemInfo>(out, "get-item-info-reply", [](auto& m) {
        m.errorId = 9;
        m.extendedInfo = 77;
    });
    Seed<CRspModDovazNewGetDiagnosticInfo>(out, "new-get-diagnostic-info-reply", [](auto& m) {
        m.globalErrorPercent = 13;
        m.sequence = 77;
        m.itemsInfo[20] = {1, 0, 0};
        m.itemsInfo[4] = {2, 6, 12};
        m.groupsInfo[3] = {5, {20, 12}};
        m.groupsInfo[1] = {0, {}};
    });

    // Replies without a payload: the manager's answer, the list requests'
    // fixed failures, a failure code.
    for (int32_t result : {0, 3, 4, kNoDiagnosticInfo, kNoGroupInfo, int32_t(TARV_E_FAIL)}) {
        out.Add("envelope-result-" + std::to_string(result), Prefixed(0, ResultBytes(result)));
    }
}

void Hostile(SeedSink& out) {
    using namespace type_name;
    const auto bare = [&](const std::string& what, const RawBytes& bytes) {
        out.Add("hostile-" + what, Prefixed(1, bytes.Get()));
    };
    bare("new-get-items-count", RawBytes().Name(kNewGetInfo).U8(1).U8(1).U32(0xFFFFFFFF).U32(4));
    bare("new-get-groups-count", RawBytes().Name(kNewGetInfo).U8(1).U8(1).U32(1).U32(4).U32(0xFFFFFFFF));
    bare("new-get-reply-items-count", RawBytes().Name(kNewGetInfoReply).U32(0).U32(0).U32(0xFFFFFFFF).U32(1));
    bare("new-get-reply-members-count", RawBytes().Name(kNewGetInfoReply).U32(0).U32(0).U32(0).U32(0xFFFFFFFF)
                                            .U32(3).U32(0).U32(0xFFFFFFFF).U32(9));
    // Two entries of one id, and part of a third, under a count of 0x10000.
    bare("reply-entries-count", RawBytes().Name(kGetInfoReply).U32(0x10000).U32(80).U32(1)
                                    .U32(5).U32(9).U32(1).U32(40).U32(5).U32(10).U32(2).U32(20).U32(6).U32(1));
    bare("cut-group-request", RawBytes().Name(kGetGroupInfo).U32(3));
    // An envelope whose payload claims more than follows it.
    out.Add("hostile-envelope-payload",
            Prefixed(0, RawBytes().U32(CTarvMessageBase::kModuleId).U64(0).U32(0x100).Name(kCheckItem).Get()));
}

}  // namespace

void WriteSeeds(SeedSink& out) {
    Requests(out);
    Notifications(out);
    Responses(out);
    Hostile(out);
    // Every class of the module's factory sequence beyond the framework's.
    RegisterModuleTypes();
    uint32_t count = 0;
    const TarvFrameworkType* framework = TarvFrameworkTypes(&count);
    std::set<std::u16string> others{TarvTypeName::kMessageBase};
    for (uint32_t k = 0; k < count; ++k) others.insert(framework[k].name);
    for (const CTarvFactory::Entry& entry : CTarvFactory::GetInstance()->Entries()) {
        TarvPtr<ITarvSerializable> object(entry.creator());
        const std::u16string name = object->GetTypeName();
        if (others.count(name) == 0 && seeded.count(name) == 0) {
            out.Fail("no seed of " + std::string(name.begin(), name.end()));
        }
    }
    CTarvFactory::DestroyInstance();
}

}  // namespace tarv_fuzz
