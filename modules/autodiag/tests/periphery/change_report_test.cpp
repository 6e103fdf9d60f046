// The change report as the host's notification service sees it: every
// field in its order with its kind and size, the map "ItemInfoList" as its
// consumer reads it, and nothing at all without a listener or a service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <tarv/framework/collections.h>
#include <tarv/framework/list.h>

#include "change_report.h"
#include "../test_consumer.h"
#include "periphery_fixture.h"

namespace autodiag {
namespace {

using Sent = standin::ServiceHost::SentNotification;

struct Field {
    std::u16string name;
    uint32_t kind;
    uint32_t size;
    int32_t value;
};

class ChangeReportTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        Publish(CatalogText({{5, {{9, u"12.5"}}}, {11, {{48, u"12.4"}}}, {4, {{2, u"0.5"}}}},
                            {{1, {4}}, {3, {5, 11}}}, {5, 11, 4}));
    }
    void TearDown() override {
        if (listening_) service_->UnregisterConsumer(&listener_);
        service_.Reset();
        ManagerTest::TearDown();
    }
    void Listen() {
        void* got = nullptr;
        ASSERT_EQ(host.Host()->GetService(COMPONENT_HOST_SERVICES, INotificationService::kIid, &got), 0);
        service_ = static_cast<INotificationService*>(got);
        ASSERT_EQ(service_->RegisterConsumer(&listener_), 0);
        listening_ = true;
    }
    std::vector<Sent> Reports() {
        std::vector<Sent> out;
        for (const Sent& s : host.SentNotifications())
            if (s.id == kChangeReportId) out.push_back(s);
        return out;
    }
    static std::vector<Field> Fields(const Sent& s) {
        std::vector<Field> out;
        for (const auto& f : s.fields) out.push_back({f.name, f.kind, f.size, f.number});
        return out;
    }
    // The header every report starts with, at the store's figures now.
    std::vector<Field> Header() {
        CDiagnosticManager::MainLockGuard lock(*manager);
        const int32_t error = ErrorPercentNow();
        return {{u"Report", 2, 1, 1},
                {u"SourceID", 0, 4, 3005},
                {u"EventID", 0, 4, 0x700002},
                {u"Type", 0, 4, 4},
                {u"GlobalPercentualError", 0, 4, error},
                {u"ControlSequenceNumber", 0, 4, static_cast<int32_t>(manager->Store().Sequence())}};
    }
    int32_t ErrorPercentNow() {
        const double health = manager->Store().GlobalHealth();
        return static_cast<int32_t>(std::floor(100.5 - health));
    }
    static std::vector<Field> Flat(uint32_t n, uint32_t item, int32_t error, int32_t extended, uint32_t group,
                                   int32_t percentage) {
        const std::string index = std::to_string(n);
        const std::u16string p = u"ItemList[" + std::u16string(index.begin(), index.end());
        return {{p + u"].ItemId", 0, 4, static_cast<int32_t>(item)},
                {p + u"].ErrorId", 0, 4, error},
                {p + u"].ExtendedInfo", 0, 4, extended},
                {p + u"].GroupId", 0, 4, static_cast<int32_t>(group)},
                {p + u"].Percentage", 0, 4, percentage}};
    }
    // The object field's map, read back through the module's factory.
    static TarvPtr<ITarvSerializable> MapOf(const Sent& s) {
        for (const auto& f : s.fields) {
            if (f.name != u"ItemInfoList") continue;
            EXPECT_EQ(f.kind, 8u);
            EXPECT_EQ(f.size, sizeof(void*));
            CTarvArchive a(CTarvFactory::GetInstance());
            Fill(a, f.object);
            return TarvPtr<ITarvSerializable>(a.ReadObject());
        }
        return {};
    }
    // key -> {member -> int32}
    static std::map<std::u16string, std::map<std::u16string, int32_t>> Members(const Sent& s) {
        std::map<std::u16string, std::map<std::u16string, int32_t>> out;
        TarvPtr<ITarvSerializable> object = MapOf(s);
        EXPECT_TRUE(object);
        if (!object) return out;
        auto* outer = static_cast<CTarvSerializableMap*>(object.Get());
        for (const auto& [key, value] : outer->GetEntries()) {
            auto* inner = static_cast<CTarvSerializableMap*>(value.Get());
            for (const auto& [name, member] : inner->GetEntries()) {
                TarvPtr<IBasicTarvSerializable> typed = TarvQuery<IBasicTarvSerializable>(member.Get());
                EXPECT_EQ(typed->GetType(), kBasicTypeInt32);
                int32_t v = 0;
                std::memcpy(&v, typed->GetData(), 4);
                out[key][name] = v;
            }
        }
        return out;
    }
    static void ExpectFields(const std::vector<Field>& actual, const std::vector<Field>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(actual[i].name, expected[i].name) << i;
            EXPECT_EQ(actual[i].kind, expected[i].kind) << i;
            EXPECT_EQ(actual[i].size, expected[i].size) << i;
            if (expected[i].kind != 8) {
                EXPECT_EQ(actual[i].value, expected[i].value) << i;
            }
        }
    }

    // Listens to the change report, so that the host says there are consumers.
    autodiag_test::TestConsumer listener_{kChangeReportId};
    TarvPtr<INotificationService> service_;
    bool listening_ = false;
};

TEST_F(ChangeReportTest, FieldsInTheirOrderAndTheMapItsConsumerReads) {
    Listen();
    Stored(5, 9);  // reported already; the report under test is sent below
    const size_t before = Reports().size();
    const StatusEntry changes[] = {{5, 1, 9, 0, 99.0}, {11, 8, 48, 3, 99.0}};
    SendChangeReport(*manager, changes, 2);
    std::vector<Sent> reports = Reports();
    ASSERT_EQ(reports.size(), before + 1);
    const Sent& report = reports.back();
    EXPECT_EQ(report.source, 0x400B000u);
    std::vector<Field> expected = Header();
    for (const Field& f : Flat(0, 5, 9, 0, 1, 13 /* 12.5 rounds up */)) expected.push_back(f);
    for (const Field& f : Flat(1, 11, 48, 3, 8, 12)) expected.push_back(f);
    expected.push_back({u"ItemInfoList", 8, sizeof(void*), 0});
    expected.push_back({u"ItemList.Size", 0, 4, 2});
    ExpectFields(Fields(report), expected);
    const auto members = Members(report);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.begin()->first, u"11") << "keys in code-unit order";
    EXPECT_EQ(members.at(u"5"), (std::map<std::u16string, int32_t>{
                                    {u"ID", 5}, {u"Status", 9}, {u"ExtendedData", 0}, {u"GroupId", 1},
                                    {u"PercentualError", 12}}));
    EXPECT_EQ(members.at(u"11"), (std::map<std::u16string, int32_t>{
                                     {u"ID", 11}, {u"Status", 48}, {u"ExtendedData", 3}, {u"GroupId", 8},
                                     {u"PercentualError", 12}}));
    EXPECT_GT(listener_.received, 0);
}

TEST_F(ChangeReportTest, WithoutAListenerNothingIsBuiltAndEverythingIsGivenBack) {
    const StatusEntry changes[] = {{5, 1, 9, 0, 0.0}};
    host.ClearCalls();
    SendChangeReport(*manager, changes, 1);
    EXPECT_TRUE(Reports().empty());
    std::vector<std::string> calls = host.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Notification.HasConsumers"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "Notification.Send 0x700002"), calls.end());
}

TEST_F(ChangeReportTest, NoServiceNoNotification) {
    Listen();
    const StatusEntry changes[] = {{5, 1, 9, 0, 0.0}};
    for (standin::Answer answer : {standin::Answer::Failure, standin::Answer::ZeroNull,
                                   standin::Answer::PositiveWithObject}) {
        host.SetServiceAnswer(COMPONENT_HOST_SERVICES, INotificationService::kIid, answer);
        host.ClearCalls();
        SendChangeReport(*manager, changes, 1);
        for (const std::string& line : host.Calls())
            EXPECT_EQ(line.find("Notification.CreateNotification"), std::string::npos) << line;
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ChangeReportTest, AnEmptyListStillSendsTheHeaderAnEmptyMapAndSizeZero) {
    Listen();
    SendChangeReport(*manager, nullptr, 0);
    ASSERT_EQ(Reports().size(), 1u);
    std::vector<Field> expected = Header();
    expected.push_back({u"ItemInfoList", 8, sizeof(void*), 0});
    expected.push_back({u"ItemList.Size", 0, 4, 0});
    ExpectFields(Fields(Reports()[0]), expected);
    EXPECT_TRUE(Members(Reports()[0]).empty());
}

TEST_F(ChangeReportTest, IndexesRunInDecimalAndARepeatedItemLeavesTheLaterMember) {
    Listen();
    std::vector<StatusEntry> changes;
    for (uint32_t i = 0; i < 11; ++i) changes.push_back({4, 1, static_cast<int32_t>(i == 10 ? 2 : 1), int32_t(i), 0});
    SendChangeReport(*manager, changes.data(), changes.size());
    const Sent report = Reports().at(0);
    const std::vector<Field> fields = Fields(report);
    std::vector<Field> eleventh = Flat(10, 4, 2, 10, 1, 1 /* 0.5 rounds up */);
    ASSERT_GE(fields.size(), 6u + 55u);
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(fields[6 + 50 + k].name, eleventh[k].name);
    ExpectFields(std::vector<Field>(fields.begin() + 56, fields.begin() + 61), eleventh);
    const auto members = Members(report);
    ASSERT_EQ(members.size(), 1u) << "one member for the one item";
    EXPECT_EQ(members.at(u"4").at(u"ExtendedData"), 10);
    EXPECT_EQ(members.at(u"4").at(u"Status"), 2);
    EXPECT_EQ(fields.back().value, 11) << "the size counts every entry";
}

TEST_F(ChangeReportTest, AnyItemIdFromAStatusListHasItsWholeDecimalKey) {
    Listen();
    const StatusEntry changes[] = {{4294967295u, 0, 3, 0, 0.0}, {12345678, 0, 1, 0, 0.0}};
    SendChangeReport(*manager, changes, 2);
    const auto members = Members(Reports().at(0));
    EXPECT_EQ(members.count(u"4294967295"), 1u);
    EXPECT_EQ(members.count(u"12345678"), 1u);
    const std::vector<Field> fields = Fields(Reports().at(0));
    EXPECT_EQ(fields[6].value, -1) << "the id's bits as the int32 field";
    EXPECT_EQ(fields[10].name, u"ItemList[0].Percentage");
    EXPECT_EQ(fields[10].value, 0) << "no catalog percent";
    EXPECT_EQ(members.at(u"4294967295").at(u"PercentualError"), 0);
}

}  // namespace
}  // namespace autodiag
