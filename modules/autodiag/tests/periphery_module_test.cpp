// The periphery of the real module, loaded as the host loads it: a request
// from the wire answered byte for byte, the report file a check cycle
// writes into the machine's common application-data folder, the log line of
// a status list, and the security-center library given back after use
// (under Wine the real QORWSC beside the module, whose Security Center is
// missing).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <tarv/agent/guest.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/framework/values.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/module.h>
#include <tarv/platform/owners.h>

#include <tarv/testing/await.h>

#include "guest_fixture.h"
#include "setup_key.h"
#include "test_consumer.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#endif

namespace autodiag_test {
namespace {

std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }
std::vector<uint8_t> Name(const char16_t* name) {
    const std::u16string n(name);
    std::vector<uint8_t> out = U32(static_cast<uint32_t>(n.size() + 1));
    for (char16_t c : n) Append(out, {uint8_t(c), uint8_t(c >> 8)});
    Append(out, {0, 0});
    return out;
}
std::vector<uint8_t> Envelope(int64_t result, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = U32(0x400B000);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(result) >> (8 * i)));
    Append(out, U32(static_cast<uint32_t>(payload.size())));
    Append(out, payload);
    return out;
}

std::string ReadWhole(const std::u16string& path) {
    plat::ScopedHandle h(plat::CreateFileW(path.c_str(), plat::kGenericRead,
                                           plat::kFileShareRead | plat::kFileShareWrite | plat::kFileShareDelete,
                                           plat::kOpenExisting, 0));
    if (!h) return {};
    std::string out;
    char buffer[512];
    uint32_t n = 0;
    while (plat::ReadFile(h.get(), buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
    return out;
}

class PeripheryModuleTest : public GuestTest {
protected:
    void SetUp() override {
        GuestTest::SetUp();
        host->ShipCatalog();
        host->PutValue(0, 0x400905D, new CSimpleSerializable<std::u16string>(u"Vorna \"Endpoint\"\r\n"));
        BeforeInitialize();
        guest = NewGuest();
        ASSERT_TRUE(guest->Initialize(host->Host()));
        ASSERT_TRUE(guest->Start(0));
        void* got = nullptr;
        ASSERT_EQ(guest->QueryInterface(IDiagnosticManager::kIid, &got), 0);
        diagnostics = static_cast<IDiagnosticManager*>(got);
    }
    void TearDown() override {
        if (diagnostics) diagnostics->Release();
        if (guest) {
            guest->Stop();
            guest->Uninitialize();
            module.release(guest);
        }
        host->ClearValues();
        GuestTest::TearDown();
    }
    virtual void BeforeInitialize() {}
    // What the module answers a request envelope of these payload bytes:
    // the reply's bytes, or nothing.
    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& payload) {
        const std::vector<uint8_t> request = Envelope(0, payload);
        TarvPtr<ITarvSerializable> envelope(CTarvMessageBase::CreateInstance());
        CTarvArchive in(CTarvFactory::GetInstance());
        in.Write(request.data(), 1, static_cast<uint32_t>(request.size()));
        in.BeginRead();
        EXPECT_EQ(envelope->Deserialize(&in), 0);
        void* got = nullptr;
        EXPECT_EQ(guest->QueryInterface(ITarvProcessMessage::kIid, &got), 0);
        auto* messages = static_cast<ITarvProcessMessage*>(got);
        ITarvMessageBase* reply = nullptr;
        EXPECT_EQ(messages->ProcessMessage(
                      0, static_cast<ITarvMessageBase*>(static_cast<CTarvMessageBase*>(envelope.Get())), &reply),
                  0);
        messages->Release();
        if (reply == nullptr) return std::nullopt;
        CTarvArchive out(CTarvFactory::GetInstance());
        reply->Serialize(&out);
        reply->Release();
        return std::vector<uint8_t>(out.Data(), out.Data() + out.GetLength());
    }
    ITarvGuest* guest = nullptr;
    IDiagnosticManager* diagnostics = nullptr;
};

TEST_F(PeripheryModuleTest, ARequestFromTheWireIsAnsweredByteForByte) {
    host->SetCheckAnswers(5, {{1, 9, 77}});
    std::vector<uint8_t> payload = Name(u"class CMsgModDovazGetItemInfo *");
    Append(payload, U32(5));
    Append(payload, U32(1));
    // The host's own envelope, read from the bytes.
    const std::optional<std::vector<uint8_t>> reply = Answer(payload);
    ASSERT_TRUE(reply);
    std::vector<uint8_t> expected = Name(u"class CRspModDovazGetItemInfo *");
    Append(expected, U32(9));
    Append(expected, U32(77));
    EXPECT_EQ(*reply, Envelope(0, expected));
    EXPECT_EQ(host->ChecksOf(5), 1u);
}

// Reads a reply envelope of the extended response field by field: true when
// its counts hold and it ends where its payload does.
bool WholeExtendedReply(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    auto Take = [&](size_t n, uint32_t* out = nullptr) {
        if (bytes.size() - at < n) return false;
        if (out != nullptr) std::memcpy(out, bytes.data() + at, 4);
        at += n;
        return true;
    };
    uint32_t length = 0, units = 0, items = 0, groups = 0;
    if (!Take(4) || !Take(8) || !Take(4, &length) || length != bytes.size() - at) return false;
    if (!Take(4, &units) || Name(u"class CRspModDovazNewGetDiagnosticInfo *") !=
                                std::vector<uint8_t>(bytes.begin() + at - 4, bytes.begin() + at + 2 * units)) {
        return false;
    }
    if (!Take(2 * units) || !Take(4) || !Take(4) || !Take(4, &items) || !Take(16ull * items)) return false;
    if (!Take(4, &groups)) return false;
    for (uint32_t g = 0; g < groups; ++g) {
        uint32_t members = 0;
        if (!Take(4) || !Take(4) || !Take(4, &members) || !Take(4ull * members)) return false;
    }
    return at == bytes.size();
}

// Every allocation of a request's handling fails in turn, for every kind of
// request, and of a change report: no exception leaves the module, a reply
// is whole (the one an untroubled run gives, or a result without payload)
// or none, a report is sent whole or not at all, and every block the
// module took is given back. Security Center integration is off, so no
// side action loads the security-center library.
class AllocationFailureTest : public PeripheryModuleTest {
protected:
    void BeforeInitialize() override { host->PutValue(0, 0x400B003, new CSimpleSerializable<bool>(false)); }
};

TEST_F(AllocationFailureTest, EveryRequestGivesAWholeReplyOrNoneAndGivesBackItsBlocks) {
    std::vector<uint8_t> newInfo = Name(u"class CMsgModDovazNewGetDiagnosticInfo *");
    Append(newInfo, {1, 1});
    Append(newInfo, U32(1));
    Append(newInfo, U32(4));
    Append(newInfo, U32(1));
    Append(newInfo, U32(3));
    struct Kind {
        const char* what;
        std::vector<uint8_t> payload;
    };
    auto Payload = [](const char16_t* name, std::vector<uint32_t> fields) {
        std::vector<uint8_t> out = Name(name);
        for (uint32_t f : fields) Append(out, U32(f));
        return out;
    };
    const Kind kinds[] = {
        {"check group", Payload(u"class CMsgModDovazCheckGroup *", {1})},
        {"check item", Payload(u"class CMsgModDovazCheckItem *", {5})},
        {"diagnostic", Payload(u"class CMsgModDovazDoDiagnostic *", {})},
        {"all items", Payload(u"class CMsgModDovazGetDiagnosticInfo *", {1})},
        {"all items stored", Payload(u"class CMsgModDovazGetDiagnosticInfo *", {0})},
        {"a group", Payload(u"class CMsgModDovazGetItemGroupInfo *", {1, 1})},
        {"an item", Payload(u"class CMsgModDovazGetItemInfo *", {5, 1})},
        {"the extended request", newInfo},
        {"a status change", Payload(u"class CMsgModDovazItemStatusChanged *", {1, 2, 3, 4, 5})},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        Answer(kind.payload);  // the store filled: later runs change nothing
        const std::optional<std::vector<uint8_t>> whole = Answer(kind.payload);
        for (uint32_t k = 1;; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            const int32_t blocks = BIRQGP_Test_LiveBlocks();
            const uint32_t before = BIRQGP_Test_Allocations();
            BIRQGP_Test_FailAllocation(k);
            const std::optional<std::vector<uint8_t>> reply = Answer(kind.payload);
            const bool reached = BIRQGP_Test_Allocations() - before >= k;
            BIRQGP_Test_FailAllocation(0);
            if (reply && reply != whole && reply->size() != 16u) {
                // Only the extended request answers with what the manager
                // could answer, leaving the rest out; its counts hold.
                EXPECT_TRUE(kind.payload == newInfo && WholeExtendedReply(*reply))
                    << "a reply made in part: " << ::testing::PrintToString(*reply);
            }
            ASSERT_EQ(BIRQGP_Test_LiveBlocks(), blocks) << "blocks kept by a request that failed";
            if (!reached) {
                EXPECT_EQ(reply, whole);
                break;
            }
            ASSERT_LT(k, 5000u);
        }
    }
}

TEST_F(AllocationFailureTest, AChangeReportIsSentWholeOrNotAtAll) {
    void* got = nullptr;
    ASSERT_EQ(host->Host()->GetService(0x4001000, INotificationService::kIid, &got), 0);
    TarvPtr<INotificationService> service(static_cast<INotificationService*>(got));
    TestConsumer consumer(0x700002);  // of the change report
    ASSERT_EQ(service->RegisterConsumer(&consumer), 0);
    tarv_testing::OnExit unregister([&] { service->UnregisterConsumer(&consumer); });
    // A status list of item 13 that flips its error id on every delivery.
    int32_t error = 25;
    auto Deliver = [&] {
        error = error == 25 ? 1 : 25;
        INotification* list = host->NewNotification(0x700001);
        standin::ServiceHost::SetInt(list, u"ItemList.Size", 1);
        standin::ServiceHost::SetInt(list, u"ItemList[0].ItemId", 13);
        standin::ServiceHost::SetInt(list, u"ItemList[0].ErrorId", error);
        standin::ServiceHost::SetInt(list, u"ItemList[0].ExtendedInfo", 0);
        host->Deliver(list);
        list->Release();
    };
    auto Names = [](const standin::ServiceHost::SentNotification& report) {
        std::vector<std::u16string> names;
        for (const auto& field : report.fields) names.push_back(field.name);
        return names;
    };
    Deliver();
    Deliver();
    std::vector<standin::ServiceHost::SentNotification> sent = host->SentNotifications();
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent.back().id, 0x700002u);
    const std::vector<std::u16string> whole = Names(sent.back());
    ASSERT_EQ(whole.size(), 13u) << "six of the header, five numbered fields, the map and the size";
    for (uint32_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const size_t reports = host->SentNotifications().size();
        const int32_t blocks = BIRQGP_Test_LiveBlocks();
        const uint32_t before = BIRQGP_Test_Allocations();
        BIRQGP_Test_FailAllocation(k);
        Deliver();
        const bool reached = BIRQGP_Test_Allocations() - before >= k;
        BIRQGP_Test_FailAllocation(0);
        sent = host->SentNotifications();
        ASSERT_LE(sent.size(), reports + 1);
        if (sent.size() > reports) {
            EXPECT_EQ(Names(sent.back()), whole) << "a report sent in part";
        }
        ASSERT_EQ(BIRQGP_Test_LiveBlocks(), blocks);
        if (!reached) {
            EXPECT_EQ(sent.size(), reports + 1);
            break;
        }
        ASSERT_LT(k, 5000u);
    }
}

TEST_F(PeripheryModuleTest, ACycleWritesTheReportFileIntoTheCommonApplicationDataFolder) {
    RemoveCompanyName();
    char16_t folder[plat::kMaxPath] = {};
    ASSERT_GE(plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, folder), 0);
    const std::u16string path = std::u16string(folder) + u"\\ProductDiagnostic.json";
    plat::DeleteFileW(path.c_str());
    host->SetCheckAnswers(5, {{1, 1, 0}});
    host->SetCheckAnswers(11, {{1, 48, 0}});
    EXPECT_EQ(diagnostics->DoDiagnostic(), kDiagnosticDone);
    const std::string text = ReadWhole(path);
    ASSERT_FALSE(text.empty()) << "no report file";
    EXPECT_EQ(text.rfind("{\r\n\t\"diagnostic_datetime\": \"", 0), 0u);
    EXPECT_NE(text.find("\t\"product_name\": \"Vorna \\\"Endpoint\\\"\\r\\n\",\r\n"), std::string::npos)
        << "the name escaped, on one line";
    EXPECT_NE(text.find("\t\t\"antivirus\": {\r\n\t\t\t\"status\": 1\r\n\t\t},\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t\"firewall\": {\r\n\t\t\t\"status\": 2\r\n\t\t},\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 8), "}\r\n}\r\n\r\n");
    EXPECT_EQ(plat::GetFileAttributesW((path + u".new").c_str()), plat::kInvalidFileAttributes);
    plat::DeleteFileW(path.c_str());
}

TEST_F(PeripheryModuleTest, AStatusOfItemOneIsLoggedAsOneLine) {
    char16_t temp[plat::kMaxPath + 1] = {};
    ASSERT_GT(plat::GetTempPathW(plat::kMaxPath, temp), 0u);
    const std::u16string path = std::u16string(temp) + u"Dovaz.log";
    plat::DeleteFileW(path.c_str());
    INotification* n = host->NewNotification(0x700001);
    standin::ServiceHost::SetInt(n, u"ItemList.Size", 1);
    standin::ServiceHost::SetInt(n, u"ItemList[0].ItemId", 1);
    standin::ServiceHost::SetInt(n, u"ItemList[0].ErrorId", 4);
    standin::ServiceHost::SetText(n, u"ItemList[0].ExtendedInfo", u"engine restarted\r\nforged line");
    host->Deliver(n);
    n->Release();
    const std::string log = ReadWhole(path);
    ASSERT_FALSE(log.empty()) << "no log file";
    EXPECT_EQ(log.substr(log.size() - 34), "]: engine restarted  forged line\r\n");
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";
    plat::DeleteFileW(path.c_str());
}

TEST_F(PeripheryModuleTest, TheSecurityCenterLibraryIsGivenBackAfterEachAction) {
    // Item 5 in order changes the stored status: its side action updates
    // the anti-virus entry through the library.
    host->SetCheckAnswers(5, {{1, 1, 0}});
    LibraryLoads counted("QORWSC.dll");
    EXPECT_EQ(diagnostics->DoDiagnostic(), kDiagnosticDone);
    ASSERT_TRUE(counted.Counting());
    EXPECT_GT(counted.Count(), 0u) << "the action loaded the library (and its loads are counted)";
#if defined(_WIN32)
    EXPECT_EQ(::GetModuleHandleW(L"QORWSC.dll"), nullptr) << "the library stayed loaded";
#else
    // Asked for by its full path beside the module, never by its bare name.
    size_t loads = 0;
    for (const std::string& line : sim::CallLog()) {
        if (line.rfind("LoadLibraryExW", 0) != 0 || line.find("QORWSC") == std::string::npos) continue;
        ++loads;
        EXPECT_NE(line.find("/QORWSC.dll"), std::string::npos) << line;
    }
    EXPECT_GT(loads, 0u);
#endif
}

}  // namespace
}  // namespace autodiag_test
