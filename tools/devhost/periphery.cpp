// The autodiagnostic periphery step: the real module started against the
// stand-in host is sent a request of each kind through its message entry
// and each reply is printed, whole and decoded; a check cycle writes the
// report file, which is printed as it lies in the common application-data
// folder; a status of item 1 writes its log line; and the security-center
// library beside the module is shown given back after the cycle's
// Security Center actions (under Wine the real QORWSC, which finds no
// Security Center there).
#include "periphery.h"

#include <cstdio>
#include <string>
#include <vector>

#include <tarv/agent/components.h>
#include <tarv/agent/config_items.h>
#include <tarv/agent/guest.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/autodiag/item_table.h>
#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/framework/values.h>
#include <tarv/platform/file.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/module.h>
#include <tarv/platform/owners.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>
#include <tarv/standins/utf.h>
#ifndef _WIN32
#include <tarv/sim/calls.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

void U32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes Object(const char16_t* name, std::initializer_list<uint32_t> fields) {
    Bytes b;
    const std::u16string n(name);
    U32(b, static_cast<uint32_t>(n.size() + 1));
    for (char16_t c : n) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
    b.insert(b.end(), {0, 0});
    for (uint32_t f : fields) U32(b, f);
    return b;
}
Bytes Envelope(const Bytes& payload) {
    Bytes b;
    U32(b, COMPONENT_AUTODIAGNOSTIC);
    for (int i = 0; i < 8; ++i) b.push_back(0);
    U32(b, static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

void PrintHex(const uint8_t* data, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) std::printf("%s%02X", i % 32 == 0 ? "\n    " : " ", data[i]);
    std::printf("\n");
}

std::string ReadWhole(const std::u16string& path) {
    plat::ScopedHandle h(plat::CreateFileW(path.c_str(), plat::kGenericRead,
                                           plat::kFileShareRead | plat::kFileShareWrite | plat::kFileShareDelete,
                                           plat::kOpenExisting, 0));
    std::string out;
    if (!h) return out;
    char buffer[512];
    uint32_t n = 0;
    while (plat::ReadFile(h.get(), buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
    return out;
}

// One request from its wire bytes through the module's message entry.
void Ask(ITarvProcessMessage* messages, const char* what, const Bytes& payload) {
    const Bytes request = Envelope(payload);
    TarvPtr<ITarvSerializable> envelope(CTarvMessageBase::CreateInstance());
    CTarvArchive in(CTarvFactory::GetInstance());
    in.Write(request.data(), 1, static_cast<uint32_t>(request.size()));
    in.BeginRead();
    envelope->Deserialize(&in);
    ITarvMessageBase* reply = nullptr;
    const TarvResult r = messages->ProcessMessage(
        0, static_cast<ITarvMessageBase*>(static_cast<CTarvMessageBase*>(envelope.Get())), &reply);
    std::printf("%s -> %d", what, r);
    if (reply == nullptr) {
        std::printf(", no reply\n");
        return;
    }
    CTarvArchive out(CTarvFactory::GetInstance());
    reply->Serialize(&out);
    std::printf(", reply result %d, %u bytes:", reply->GetResult(), out.GetLength());
    PrintHex(out.Data(), out.GetLength());
    reply->Release();
}

}  // namespace

int RunPeripheryStep(const char* modulePath) {
    const int32_t blocksBefore = BIRQGP_Test_LiveBlocks();
    standin::GuestModule module;
    if (!module.Load(standin::FromUtf8(modulePath))) {
        std::fprintf(stderr, "devhost: cannot load %s\n", modulePath);
        return 1;
    }
    bool balanced = true;
    {
        TarvRegisterFrameworkTypes();
        standin::ServiceHost host;
        host.ShipCatalog();
        host.SetCheckAnswers(5, {{1, 1, 0}});
        host.SetCheckAnswers(11, {{1, 48, 3}});
        host.PutValue(0, kCfgProductName, new CSimpleSerializable<std::u16string>(u"Vorna \"Endpoint\" Security"));
        host.PutValue(0, kCfgProductVersion, new CSimpleSerializable<std::u16string>(u"7.4.1"));
        ITarvGuest* guest = nullptr;
        if (module.create(0, &guest) != 1 || guest == nullptr || !guest->Initialize(host.Host()) || !guest->Start(0)) {
            std::fprintf(stderr, "devhost: the module did not start\n");
            return 1;
        }
        void* got = nullptr;
        guest->QueryInterface(ITarvProcessMessage::kIid, &got);
        auto* messages = static_cast<ITarvProcessMessage*>(got);
        got = nullptr;
        guest->QueryInterface(IDiagnosticManager::kIid, &got);
        auto* diagnostics = static_cast<IDiagnosticManager*>(got);

        std::printf("-- requests through ProcessMessage (request bytes built field by field)\n");
        Ask(messages, "CMsgModDovazDoDiagnostic", Object(u"class CMsgModDovazDoDiagnostic *", {}));
        Ask(messages, "CMsgModDovazGetItemInfo {5, 0}", Object(u"class CMsgModDovazGetItemInfo *", {5, 0}));
        const std::string noItem = "CMsgModDovazGetItemInfo {" + std::to_string(autodiag::kNoItem) + ", 1}";
        Ask(messages, noItem.c_str(), Object(u"class CMsgModDovazGetItemInfo *", {autodiag::kNoItem, 1}));
        Ask(messages, "CMsgModDovazCheckItem {11}", Object(u"class CMsgModDovazCheckItem *", {11}));
        Ask(messages, "CMsgModDovazCheckGroup {3}", Object(u"class CMsgModDovazCheckGroup *", {3}));
        Ask(messages, "CMsgModDovazGetItemGroupInfo {3, 0}", Object(u"class CMsgModDovazGetItemGroupInfo *", {3, 0}));
        Ask(messages, "CMsgModDovazGetItemGroupInfo {5, 0}", Object(u"class CMsgModDovazGetItemGroupInfo *", {5, 0}));
        Ask(messages, "CMsgModDovazGetDiagnosticInfo {0}", Object(u"class CMsgModDovazGetDiagnosticInfo *", {0}));
        {
            Bytes b = Object(u"class CMsgModDovazNewGetDiagnosticInfo *", {});
            b.insert(b.end(), {0, 0});  // refresh 0, all 0
            U32(b, 2);
            U32(b, 5);
            U32(b, 11);
            U32(b, 1);
            U32(b, 3);
            Ask(messages, "CMsgModDovazNewGetDiagnosticInfo {items 5, 11; group 3}", b);
        }
        Ask(messages, "CMsgModDovazItemStatusChanged", Object(u"class CMsgModDovazItemStatusChanged *", {1, 2, 3, 4, 5}));

        std::printf("-- the report file after a check cycle\n");
        char16_t folder[plat::kMaxPath] = {};
        plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, folder);
        const std::u16string report = std::u16string(folder) + u"\\ProductDiagnostic.json";
        diagnostics->DoDiagnostic();
        const std::string text = ReadWhole(report);
        std::printf("%s (%zu bytes, CR LF shown as \\r\\n):\n", standin::ToUtf8(report).c_str(), text.size());
        for (char c : text) {
            if (c == '\r') std::printf("\\r");
            else std::putchar(c);
        }

        std::printf("-- the log line of a status of item 1\n");
        INotification* n = host.NewNotification(0x700001);
        standin::ServiceHost::SetInt(n, u"ItemList.Size", 1);
        standin::ServiceHost::SetInt(n, u"ItemList[0].ItemId", 1);
        standin::ServiceHost::SetInt(n, u"ItemList[0].ErrorId", 4);
        standin::ServiceHost::SetText(n, u"ItemList[0].ExtendedInfo", u"engine restarted\r\n[forged line]");
        host.Deliver(n);
        n->Release();
        char16_t temp[plat::kMaxPath + 1] = {};
        plat::GetTempPathW(plat::kMaxPath, temp);
        const std::u16string log = std::u16string(temp) + u"Dovaz.log";
        const std::string lines = ReadWhole(log);
        const size_t last = lines.rfind('\n', lines.size() > 1 ? lines.size() - 2 : 0);
        std::printf("%s, last line: %s", standin::ToUtf8(log).c_str(),
                    lines.substr(last == std::string::npos ? 0 : last + 1).c_str());

        std::printf("-- the security-center library after the cycle's Security Center actions\n");
#ifdef _WIN32
        std::printf("QORWSC.dll loaded now: %s\n", plat::GetModuleHandleW(u"QORWSC.dll") ? "yes" : "no");
#else
        for (const std::string& line : sim::CallLog())
            if (line.rfind("LoadLibraryExW", 0) == 0 && line.find("QORWSC") != std::string::npos)
                std::printf("  %s\n", line.c_str());
#endif
        messages->Release();
        diagnostics->Release();
        guest->Stop();
        guest->Uninitialize();
        module.release(guest);
        host.ClearValues();
        for (const std::string& line : host.Unbalanced()) {
            std::printf("UNBALANCED: %s\n", line.c_str());
            balanced = false;
        }
    }
    module.Unload();
    const int32_t blocks = BIRQGP_Test_LiveBlocks() - blocksBefore;
    balanced = balanced && blocks == 0 && BIRQGP_Test_Faults() == 0;
    std::printf("%s\n", balanced ? "balanced" : "NOT balanced");
    return balanced ? 0 : 1;
}
