// The periphery of the real module, loaded as the host loads it: a request
// from the wire answered byte for byte, the report file a check cycle
// writes into the machine's common application-data folder, the log line of
// a status list, and the security-center library given back after use
// (under Wine the real QORWSC beside the module, whose Security Center is
// missing).
#include <gtest/gtest.h>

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

#include "guest_fixture.h"
#include "setup_key.h"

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
    ITarvGuest* guest = nullptr;
    IDiagnosticManager* diagnostics = nullptr;
};

TEST_F(PeripheryModuleTest, ARequestFromTheWireIsAnsweredByteForByte) {
    host->SetCheckAnswers(5, {{1, 9, 77}});
    std::vector<uint8_t> payload = Name(u"class CMsgModDovazGetItemInfo *");
    Append(payload, U32(5));
    Append(payload, U32(1));
    const std::vector<uint8_t> request = Envelope(0, payload);
    // The host's own envelope, read from the bytes.
    TarvPtr<ITarvSerializable> envelope(CTarvMessageBase::CreateInstance());
    CTarvArchive in(CTarvFactory::GetInstance());
    in.Write(request.data(), 1, static_cast<uint32_t>(request.size()));
    in.BeginRead();
    ASSERT_EQ(envelope->Deserialize(&in), 0);
    void* got = nullptr;
    ASSERT_EQ(guest->QueryInterface(ITarvProcessMessage::kIid, &got), 0);
    auto* messages = static_cast<ITarvProcessMessage*>(got);
    ITarvMessageBase* reply = nullptr;
    EXPECT_EQ(messages->ProcessMessage(0, static_cast<ITarvMessageBase*>(static_cast<CTarvMessageBase*>(envelope.Get())),
                                       &reply),
              0);
    messages->Release();
    ASSERT_NE(reply, nullptr);
    CTarvArchive out(CTarvFactory::GetInstance());
    reply->Serialize(&out);
    reply->Release();
    std::vector<uint8_t> expected = Name(u"class CRspModDovazGetItemInfo *");
    Append(expected, U32(9));
    Append(expected, U32(77));
    EXPECT_EQ(std::vector<uint8_t>(out.Data(), out.Data() + out.GetLength()), Envelope(0, expected));
    EXPECT_EQ(host->ChecksOf(5), 1u);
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
    EXPECT_EQ(diagnostics->DoDiagnostic(), kDiagnosticDone);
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
