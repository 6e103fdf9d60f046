// The request and response messages: wire forms built here byte by byte
// from their field tables, read by the module and written back; lists read
// from hostile bytes; the module's factory sequence; and each request run
// against a published manager with its reply compared byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include <tarv/autodiag/item_table.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>

#include "figures.h"
#include "messages.h"
#include "periphery_fixture.h"

namespace autodiag {
namespace {

// A wire form and what the object read from it must hold.
struct RequestCase {
    const char* what;
    Wire wire;  // type name and fields
    std::function<void(ITarvSerializable*)> check;
};

template <class T>
T* As(ITarvSerializable* object) {
    return static_cast<T*>(object);
}

std::vector<RequestCase> RequestCases() {
    using namespace type_name;
    return {
        {"check group", Wire().Name(kCheckGroup).U32(7),
         [](ITarvSerializable* o) { EXPECT_EQ(As<CMsgModDovazCheckGroup>(o)->groupId, 7u); }},
        {"check item", Wire().Name(kCheckItem).U32(0xFFFFFFFE),
         [](ITarvSerializable* o) { EXPECT_EQ(As<CMsgModDovazCheckItem>(o)->itemId, 0xFFFFFFFEu); }},
        {"full cycle", Wire().Name(kDoDiagnostic), [](ITarvSerializable*) {}},
        {"all items", Wire().Name(kGetInfo).U32(2),
         [](ITarvSerializable* o) { EXPECT_EQ(As<CMsgModDovazGetDiagnosticInfo>(o)->refresh, 2u); }},
        {"group", Wire().Name(kGetGroupInfo).U32(3).U32(1),
         [](ITarvSerializable* o) {
             EXPECT_EQ(As<CMsgModDovazGetItemGroupInfo>(o)->groupId, 3u);
             EXPECT_EQ(As<CMsgModDovazGetItemGroupInfo>(o)->refresh, 1u);
         }},
        {"item", Wire().Name(kGetItemInfo).U32(5).U32(1),
         [](ITarvSerializable* o) {
             EXPECT_EQ(As<CMsgModDovazGetItemInfo>(o)->itemId, 5u);
             EXPECT_EQ(As<CMsgModDovazGetItemInfo>(o)->refresh, 1u);
         }},
        {"status changed", Wire().Name(kItemStatusChanged).U32(1).U32(2).U32(3).U32(4).U32(5),
         [](ITarvSerializable* o) {
             const uint32_t* f = As<CMsgModDovazItemStatusChanged>(o)->fields;
             EXPECT_EQ(std::vector<uint32_t>(f, f + 5), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
         }},
        {"extended", Wire().Name(kNewGetInfo).U8(1).U8(0).U32(2).I32(-4).I32(9).U32(1).I32(3),
         [](ITarvSerializable* o) {
             auto* r = As<CMsgModDovazNewGetDiagnosticInfo>(o);
             EXPECT_EQ(r->refresh, 1);
             EXPECT_EQ(r->all, 0);
             EXPECT_EQ(r->items, (std::set<int32_t>{-4, 9}));
             EXPECT_EQ(r->groups, (std::set<int32_t>{3}));
         }},
    };
}

TEST(MessageWire, EachRequestReadsItsFieldsAndWritesTheSameBytes) {
    RegisterTypesOnce();
    for (const RequestCase& c : RequestCases()) {
        CTarvArchive a(CTarvFactory::GetInstance());
        Fill(a, c.wire.Get());
        TarvPtr<ITarvSerializable> object(a.ReadObject());
        ASSERT_TRUE(object) << c.what;
        EXPECT_FALSE(a.Failed()) << c.what;
        EXPECT_EQ(a.Remaining(), 0u) << c.what << ": every byte is a field";
        c.check(object.Get());
        EXPECT_EQ(Written(object.Get()), c.wire.Get()) << c.what;
        // Serializable only: the envelope's interface is not answered.
        void* other = nullptr;
        EXPECT_EQ(object->QueryInterface(ITarvMessageBase::kIid, &other), TARV_E_NOINTERFACE) << c.what;
    }
}

TEST(MessageWire, ARequestCutShortFailsItsRead) {
    RegisterTypesOnce();
    for (const RequestCase& c : RequestCases()) {
        std::vector<uint8_t> bytes = c.wire.Get();
        if (std::string(c.what) == "full cycle") continue;  // no field to cut
        bytes.pop_back();
        CTarvArchive a(CTarvFactory::GetInstance());
        Fill(a, bytes);
        TarvPtr<ITarvSerializable> object(a.ReadObject());
        ASSERT_TRUE(object) << c.what << ": the name read whole";
        EXPECT_TRUE(a.Failed()) << c.what;
    }
}

TEST(MessageWire, TheExtendedRequestKeepsEachIdOnceAscending) {
    RegisterTypesOnce();
    CTarvArchive a(CTarvFactory::GetInstance());
    Fill(a, Wire().Name(type_name::kNewGetInfo).U8(0).U8(1).U32(3).I32(3).I32(1).I32(3).U32(0).Get());
    TarvPtr<ITarvSerializable> object(a.ReadObject());
    ASSERT_TRUE(object);
    EXPECT_EQ(Written(object.Get()),
              Wire().Name(type_name::kNewGetInfo).U8(0).U8(1).U32(2).I32(1).I32(3).U32(0).Get());
}

// Responses as the module writes them, and as a reader meets them.
TEST(MessageWire, ResponsesWriteTheirCountAsTheEntriesThatFollow) {
    RegisterTypesOnce();
    CRspModDovazGetDiagnosticInfo all;
    all.count = 3;  // what the manager's list said: the map holds 2
    all.health = 99;
    all.sequence = 0x01020304;
    all.entries[11] = {48, 3, 12};
    all.entries[5] = {9, 0, 40};
    EXPECT_EQ(Written(&all), Wire()
                                 .Name(type_name::kGetInfoReply)
                                 .U32(2).I32(99).U32(0x01020304)
                                 .U32(5).I32(9).I32(0).I32(40)
                                 .U32(11).I32(48).I32(3).I32(12)
                                 .Get());
    CRspModDovazGetItemGroupInfo group;
    group.health = -7;
    EXPECT_EQ(Written(&group), Wire().Name(type_name::kGetGroupInfoReply).U32(0).I32(-7).Get())
        << "an empty group body is 8 bytes";
    CRspModDovazGetDiagnosticInfo none;
    EXPECT_EQ(Written(&none).size(), Wire().Name(type_name::kGetInfoReply).Size() + 12);

    CRspModDovazNewGetDiagnosticInfo extended;
    extended.globalErrorPercent = 13;
    extended.sequence = 77;
    extended.itemsInfo[20] = {1, 0, 0};
    extended.groupsInfo[3] = {5, {20, 12}};
    extended.groupsInfo[1] = {0, {}};
    EXPECT_EQ(Written(&extended), Wire()
                                      .Name(type_name::kNewGetInfoReply)
                                      .I32(13).U32(77)
                                      .U32(1).U32(20).I32(1).I32(0).I32(0)
                                      .U32(2)
                                      .U32(1).I32(0).U32(0)
                                      .U32(3).I32(5).U32(2).U32(12).U32(20)
                                      .Get());
}

TEST(MessageWire, AListReaderStopsAtTheEntriesThereAreAndKeepsTheLaterOfAnId) {
    RegisterTypesOnce();
    const Wire twoEntries = Wire().U32(5).I32(9).I32(1).I32(40).U32(5).I32(10).I32(2).I32(20);
    for (uint32_t claimed : {2u, 3u, 0x10000u, 0xFFFFFFFFu}) {
        CTarvArchive a(CTarvFactory::GetInstance());
        Fill(a, Wire().Name(type_name::kGetInfoReply).U32(claimed).I32(80).U32(1).Bytes(twoEntries.Get())
                    .U32(6).I32(1).Get());  // and a part of a third
        const auto started = std::chrono::steady_clock::now();
        TarvPtr<ITarvSerializable> object(a.ReadObject());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << claimed;
        ASSERT_TRUE(object);
        auto* r = As<CRspModDovazGetDiagnosticInfo>(object.Get());
        EXPECT_EQ(r->count, claimed);
        ASSERT_EQ(r->entries.size(), 1u) << claimed << ": one id, and no partial third";
        EXPECT_EQ(r->entries.at(5), (ItemInfo{10, 2, 20})) << claimed;
        EXPECT_EQ(a.Failed(), claimed > 2) << claimed;
    }
}

TEST(MessageWire, HostileCountsOfTheExtendedPairEndPromptly) {
    RegisterTypesOnce();
    const std::vector<Wire> wires = {
        Wire().Name(type_name::kNewGetInfo).U8(1).U8(1).U32(0xFFFFFFFF).I32(4),
        Wire().Name(type_name::kNewGetInfo).U8(1).U8(1).U32(1).I32(4).U32(0xFFFFFFFF),
        Wire().Name(type_name::kNewGetInfoReply).I32(0).U32(0).U32(0xFFFFFFFF).U32(1),
        Wire().Name(type_name::kNewGetInfoReply).I32(0).U32(0).U32(0).U32(0xFFFFFFFF).U32(3).I32(0)
            .U32(0xFFFFFFFF).U32(9),
    };
    for (const Wire& w : wires) {
        CTarvArchive a(CTarvFactory::GetInstance());
        Fill(a, w.Get());
        const auto started = std::chrono::steady_clock::now();
        TarvPtr<ITarvSerializable> object(a.ReadObject());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_TRUE(object);
        EXPECT_TRUE(a.Failed());
    }
    // A group cut short is left out; the request keeps the ids it read.
    CTarvArchive a(CTarvFactory::GetInstance());
    Fill(a, wires[3].Get());
    TarvPtr<ITarvSerializable> reply(a.ReadObject());
    EXPECT_TRUE(As<CRspModDovazNewGetDiagnosticInfo>(reply.Get())->groupsInfo.empty());
    CTarvArchive b(CTarvFactory::GetInstance());
    Fill(b, wires[1].Get());
    TarvPtr<ITarvSerializable> request(b.ReadObject());
    EXPECT_EQ(As<CMsgModDovazNewGetDiagnosticInfo>(request.Get())->items, (std::set<int32_t>{4}));
}

TEST(MessageWire, AGroupResponseCopiesItsMapDeeply) {
    TarvPtr<CRspModDovazGetItemGroupInfo> source(new CRspModDovazGetItemGroupInfo);
    source->count = 1;
    source->health = 60;
    source->entries[4] = {2, 0, 10};
    TarvPtr<CRspModDovazGetItemGroupInfo> copy(new CRspModDovazGetItemGroupInfo);
    copy->CopyFrom(source.Get());
    source->entries[4].errorId = 99;
    source->entries[8] = {1, 0, 0};
    EXPECT_EQ(copy->count, 1u);
    EXPECT_EQ(copy->health, 60);
    ASSERT_EQ(copy->entries.size(), 1u);
    EXPECT_EQ(copy->entries.at(4).errorId, 2);
    // Another class is no source.
    CRspModDovazGetItemInfo other;
    copy->CopyFrom(&other);
    EXPECT_EQ(copy->entries.size(), 1u);
}

TEST(MessageFactory, TheModuleRegistersItsWholeSequenceInOrder) {
    // As the module's load finds it: no factory yet (the test's process may
    // have made one for its host).
    CTarvFactory::DestroyInstance();
    RegisterModuleTypes();
    using namespace type_name;
    std::vector<const char16_t*> names = {kNewGetInfo, kNewGetInfoReply};
    uint32_t n = 0;
    const TarvFrameworkType* framework = TarvFrameworkTypes(&n);
    for (uint32_t i = 0; i < n; ++i) names.push_back(framework[i].name);
    for (const char16_t* name : {kCheckGroup, kCheckItem, kDoDiagnostic, kGetInfo, kGetGroupInfo, kGetItemInfo,
                                 kItemStatusChanged, TarvTypeName::kMessageBase, kGetInfoReply, kGetGroupInfoReply,
                                 kGetItemInfoReply}) {
        names.push_back(name);
    }
    ASSERT_EQ(names.size(), 35u);
    std::vector<uint32_t> hashes;
    for (const char16_t* name : names) hashes.push_back(TarvHashName(name));
    EXPECT_EQ(CTarvFactory::GetInstance()->Hashes(), hashes);
}

// ---- replies ------------------------------------------------------------------------

// The reply's bytes as the envelope serializes them.
std::vector<uint8_t> ReplyBytes(ITarvMessageBase* reply) {
    CTarvArchive a(CTarvFactory::GetInstance());
    reply->Serialize(&a);
    return BytesOf(a);
}

TEST(MessageReply, TheItemReplyIsNinetyTwoBytes) {
    RegisterTypesOnce();
    TarvPtr<CRspModDovazGetItemInfo> response(new CRspModDovazGetItemInfo);
    response->errorId = 9;
    response->extendedInfo = 7;
    TarvPtr<CTarvMessageBase> reply(new CTarvMessageBase(response.Get()));
    const std::vector<uint8_t> bytes = ReplyBytes(reply.Get());
    EXPECT_EQ(bytes.size(), 92u);
    EXPECT_EQ(bytes, Envelope(0, Wire().Name(type_name::kGetItemInfoReply).I32(9).I32(7)).Get());
}

class RequestTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // Items 5 and 11 in group 3 (11 also in 4), 4 and 20 in group 1.
        catalog_ = CatalogText({{4, {{2, u"12.7"}}}, {5, {{9, u"40.0"}, {10, u"0.1"}}}, {11, {{48, u"12.4"}}},
                                {20, {{2, u"0.25"}}}},
                               {{1, {4, 20}}, {3, {5, 11}}, {4, {11}}}, {5, 11, 4, 20});
    }
    // The request's bytes through an envelope, as the host hands it over:
    // rebuilt through the module's factory, executed, its reply serialized.
    std::vector<uint8_t> Ask(const Wire& request) {
        TarvPtr<ITarvSerializable> fromWire(CTarvMessageBase::CreateInstance());
        CTarvArchive a(CTarvFactory::GetInstance());
        Fill(a, Envelope(0, request).Get());
        EXPECT_EQ(fromWire->Deserialize(&a), 0);
        auto* envelope = static_cast<CTarvMessageBase*>(fromWire.Get());
        TarvPtr<ITarvSerializable> object(envelope->GetPayloadObject(CTarvFactory::GetInstance()));
        if (!object) return {};
        TarvPtr<ITarvMessageBase> reply(object->Execute());
        if (!reply) return {0xEE};
        return ReplyBytes(reply.Get());
    }
    std::u16string catalog_;
};

TEST_F(RequestTest, ItemInfoFromStoreOrFromAFreshCheck) {
    Publish(catalog_);
    host.SetCheckAnswers(5, {{1, 9, 77}});
    // Nothing stored, no refresh: the manager's answer 4 is the result, no payload.
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetItemInfo).U32(5).U32(0)), Envelope(4, Wire()).Get());
    EXPECT_EQ(host.ChecksOf(5), 0u);
    // refresh 1 on the wire runs the check once.
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetItemInfo).U32(5).U32(1)),
              Envelope(0, Wire().Name(type_name::kGetItemInfoReply).I32(9).I32(77)).Get());
    EXPECT_EQ(host.ChecksOf(5), 1u);
    // Stored now: read without a check.
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetItemInfo).U32(5).U32(0)),
              Envelope(0, Wire().Name(type_name::kGetItemInfoReply).I32(9).I32(77)).Get());
    EXPECT_EQ(host.ChecksOf(5), 1u);
    // An item id that is no item: 3.
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetItemInfo).U32(kNoItem).U32(1)), Envelope(3, Wire()).Get());
}

TEST_F(RequestTest, AllItemsWithTheirHealthCutTowardZero) {
    Publish(catalog_);
    // Nothing stored: the fixed failure result, as F6 FB FF FF FF FF FF FF.
    const std::vector<uint8_t> failed = Ask(Wire().Name(type_name::kGetInfo).U32(0));
    EXPECT_EQ(failed, Envelope(-1034, Wire()).Get());
    EXPECT_EQ(std::vector<uint8_t>(failed.begin() + 4, failed.begin() + 12),
              (std::vector<uint8_t>{0xF6, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    Stored(5, 10);  // 0.1
    Stored(11, 1);
    Stored(4, 2);   // 12.7
    Stored(20, 1);
    const uint32_t sequence = [&] {
        CDiagnosticManager::MainLockGuard lock(*manager);
        return manager->Store().Sequence();
    }();
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetInfo).U32(0)),
              Envelope(0, Wire()
                              .Name(type_name::kGetInfoReply)
                              .U32(4).I32(87 /* 100 - 0.1 - 12.7 */).U32(sequence)
                              .U32(4).I32(2).I32(0).I32(12)
                              .U32(5).I32(10).I32(0).I32(0)
                              .U32(11).I32(1).I32(0).I32(0)
                              .U32(20).I32(1).I32(0).I32(0))
                  .Get());
}

TEST_F(RequestTest, AHierarchyNamingAnItemTwiceStillWritesTheCountOfItsEntries) {
    Publish(CatalogText({{5, {{9, u"40.0"}}}, {11, {{48, u"12.4"}}}}, {{3, {5, 11}}}, {5, 11, 5}));
    Stored(5, 9);
    Stored(11, 48);
    const std::vector<uint8_t> reply = Ask(Wire().Name(type_name::kGetInfo).U32(0));
    ASSERT_GT(reply.size(), 16u);
    // Read back as another module would: whole, two entries.
    TarvPtr<ITarvSerializable> envelope(CTarvMessageBase::CreateInstance());
    CTarvArchive a(CTarvFactory::GetInstance());
    Fill(a, reply);
    ASSERT_EQ(envelope->Deserialize(&a), 0);
    CTarvArchive payload(CTarvFactory::GetInstance());
    TarvPtr<ITarvSerializable> response(static_cast<CTarvMessageBase*>(envelope.Get())
                                            ->GetPayloadObject(CTarvFactory::GetInstance()));
    ASSERT_TRUE(response);
    auto* r = As<CRspModDovazGetDiagnosticInfo>(response.Get());
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->entries.size(), 2u);
}

TEST_F(RequestTest, GroupInfoAndItsFailures) {
    Publish(catalog_);
    // Group 5 is not accepted; group 3 has nothing stored.
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetGroupInfo).U32(5).U32(0)), Envelope(-1000, Wire()).Get());
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetGroupInfo).U32(3).U32(0)), Envelope(-1000, Wire()).Get());
    host.SetCheckAnswers(5, {{1, 9, 0}});
    host.SetCheckAnswers(11, {{1, 48, 2}});
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetGroupInfo).U32(3).U32(1)),
              Envelope(0, Wire()
                              .Name(type_name::kGetGroupInfoReply)
                              .U32(2).I32(47 /* 100 - 40 - 12.4 */)
                              .U32(5).I32(9).I32(0).I32(40)
                              .U32(11).I32(48).I32(2).I32(12))
                  .Get());
}

TEST_F(RequestTest, AGroupWhoseItemsAreFiledUnderAnotherGroupReportsTheirHealthNotMinusOne) {
    Publish(catalog_);
    Stored(11, 48);  // filed under group 3, its smallest
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetGroupInfo).U32(4).U32(0)),
              Envelope(0, Wire()
                              .Name(type_name::kGetGroupInfoReply)
                              .U32(1).I32(87 /* 100 - 12.4, cut */)
                              .U32(11).I32(48).I32(0).I32(12))
                  .Get());
}

TEST_F(RequestTest, ChecksAnswerZeroWhateverTheManagerSaid) {
    Publish(catalog_);
    EXPECT_EQ(Ask(Wire().Name(type_name::kCheckItem).U32(kNoItem)), Envelope(0, Wire()).Get());
    EXPECT_EQ(Ask(Wire().Name(type_name::kCheckGroup).U32(5)), Envelope(0, Wire()).Get());
    EXPECT_EQ(Ask(Wire().Name(type_name::kCheckItem).U32(5)), Envelope(0, Wire()).Get());
    EXPECT_EQ(host.ChecksOf(5), 1u);
    EXPECT_EQ(Ask(Wire().Name(type_name::kDoDiagnostic)), Envelope(0, Wire()).Get());
    EXPECT_EQ(host.ChecksOf(5), 2u);
    EXPECT_EQ(host.ChecksOf(20), 1u);
    // The status-changed message has no operation: no reply.
    EXPECT_EQ(Ask(Wire().Name(type_name::kItemStatusChanged).U32(1).U32(2).U32(3).U32(4).U32(5)),
              (std::vector<uint8_t>{0xEE}));
}

TEST_F(RequestTest, WithoutAPublishedManagerNothingRunsAndTheReplySaysSo) {
    // No Publish: before Start or after Stop.
    const int32_t fail = TARV_E_FAIL;
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetInfo).U32(1)), Envelope(-1034, Wire()).Get());
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetGroupInfo).U32(3).U32(1)), Envelope(-1000, Wire()).Get());
    EXPECT_EQ(Ask(Wire().Name(type_name::kGetItemInfo).U32(5).U32(1)), Envelope(fail, Wire()).Get());
    EXPECT_EQ(Ask(Wire().Name(type_name::kCheckItem).U32(5)), Envelope(fail, Wire()).Get());
    EXPECT_EQ(Ask(Wire().Name(type_name::kNewGetInfo).U8(1).U8(1).U32(0).U32(0)), Envelope(fail, Wire()).Get());
    EXPECT_EQ(CDiagnosticManager::Acquire(), nullptr) << "no request made a manager";
    EXPECT_EQ(host.ChecksOf(5), 0u);
}

TEST_F(RequestTest, TheExtendedRequestGathersItemsGroupsAndTheGlobalFigure) {
    Publish(catalog_);
    host.SetCheckAnswers(5, {{1, 10, 0}});
    host.SetCheckAnswers(4, {{1, 2, 6}});
    // all = 1 and refresh: every item checked once, then its groups read as stored.
    std::vector<uint8_t> reply = Ask(Wire().Name(type_name::kNewGetInfo).U8(1).U8(1).U32(0).U32(0));
    for (uint32_t item : {5u, 11u, 4u, 20u}) EXPECT_EQ(host.ChecksOf(item), 1u) << item;
    uint32_t sequence = 0;
    {
        CDiagnosticManager::MainLockGuard lock(*manager);
        sequence = manager->Store().Sequence();
    }
    EXPECT_EQ(reply, Envelope(0, Wire()
                                     .Name(type_name::kNewGetInfoReply)
                                     .I32(13 /* floor(100.5 - 87.2) */).U32(sequence)
                                     .U32(4)
                                     .U32(4).I32(2).I32(6).I32(12)
                                     .U32(5).I32(10).I32(0).I32(0)
                                     .U32(11).I32(1).I32(0).I32(0)
                                     .U32(20).I32(1).I32(0).I32(0)
                                     .U32(2)
                                     .U32(1).I32(13).U32(2).U32(4).U32(20)
                                     .U32(3).I32(0).U32(2).U32(5).U32(11))
                         .Get());
    // An item a group reported is not asked again; an unknown one is left out.
    const uint32_t before = host.ChecksOf(4);
    reply = Ask(Wire().Name(type_name::kNewGetInfo).U8(1).U8(0).U32(3).I32(4).I32(15).I32(static_cast<int32_t>(kNoItem)).U32(1).I32(1));
    EXPECT_EQ(host.ChecksOf(4), before + 1) << "group 1's refresh checked it, the item list did not again";
    EXPECT_EQ(reply, Envelope(0, Wire()
                                     .Name(type_name::kNewGetInfoReply)
                                     .I32(13).U32(sequence)
                                     .U32(2)
                                     .U32(4).I32(2).I32(6).I32(12)
                                     .U32(20).I32(1).I32(0).I32(0)
                                     .U32(1)
                                     .U32(1).I32(13).U32(2).U32(4).U32(20))
                         .Get());
}

TEST(ErrorPercent, RoundsHalvesUpAndSaturates) {
    struct Row {
        double health;
        int32_t percent;
    };
    const Row rows[] = {{100, 0}, {99.6, 0}, {99.5, 1}, {99.4, 1}, {87.5, 13}, {72.4, 28}, {0.4, 100}, {0, 100},
                        {-1, 101}, {1e300, INT32_MIN}, {-1e300, INT32_MAX}, {std::nan(""), 0}};
    for (const Row& r : rows) EXPECT_EQ(ErrorPercent(r.health), r.percent) << r.health;
    EXPECT_EQ(TruncToInt32(99.9), 99);
    EXPECT_EQ(TruncToInt32(-12.7), -12);
    EXPECT_EQ(TruncToInt32(std::numeric_limits<double>::infinity()), INT32_MAX);
}

}  // namespace
}  // namespace autodiag
