// The module's inside in the test's own process: the guest object over the
// stand-in host with a catalog the test writes, and a periphery that
// records what the core hands it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <tarv/agent/diagnostic.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/service_host.h>

#include "guest.h"
#include "manager.h"
#include "periphery.h"

namespace autodiag_test {

using autodiag::StatusEntry;

// ---- a catalog text ---------------------------------------------------------------

struct ErrorRow {
    int32_t id;
    double percent;
};
struct ItemRow {
    uint32_t id;
    std::vector<ErrorRow> errors;
};
struct GroupRow {
    uint32_t id;
    std::vector<uint32_t> items;
};
struct CatalogRows {
    std::vector<ItemRow> items;
    std::vector<GroupRow> groups;
    std::vector<uint32_t> hierarchy;
    int32_t granularity = 10;
    int32_t ttl = 60;
};

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::u16string CatalogText(const CatalogRows& rows) {
    const std::string ttl = std::to_string(rows.ttl);
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Catalog>\n"
                    "<DOvazCfg><DOvazMinGranularityTime>" + std::to_string(rows.granularity) +
                    "</DOvazMinGranularityTime></DOvazCfg>\n"
                    "<DOvazItemList DefaultDOvazTTL=\"" + ttl + "\">\n";
    for (const ItemRow& item : rows.items) {
        t += "<DOvazItem ItemID=\"" + std::to_string(item.id) + "\" ItemDOvazTTL=\"" + ttl +
             "\" DovazPoolingEnable=\"true\">";
        for (const ErrorRow& e : item.errors) {
            t += "<Error ErrorID=\"" + std::to_string(e.id) + "\" Percent=\"" +
                 std::to_string(e.percent) + "\"/>";
        }
        t += "</DOvazItem>\n";
    }
    t += "</DOvazItemList>\n<LogicalGroups>\n";
    for (const GroupRow& g : rows.groups) {
        t += "<Group GroupID=\"" + std::to_string(g.id) + "\">";
        for (uint32_t i : g.items) t += "<Item ItemID=\"" + std::to_string(i) + "\"/>";
        t += "</Group>\n";
    }
    t += "</LogicalGroups>\n<HierarchyDependencies>\n";
    for (uint32_t i : rows.hierarchy) t += "<Item ItemID=\"" + std::to_string(i) + "\"/>";
    t += "\n</HierarchyDependencies>\n</Catalog>\n";
    return Wide(t);
}

// Items 5 (anti-virus; error 9 listed twice, error 1 weighted), 11 and 12
// (firewall; 11 in groups 3 and 8), 15 and 28 (memory), 4, 13 and 21; item 21
// is in a group but not in the order, which checks item 5 twice.
inline CatalogRows DefaultRows() {
    return CatalogRows{
        {{5, {{9, 10.0}, {9, 25.0}, {10, 20.0}, {1, 30.0}}},
         {11, {{21, 20.0}, {48, 20.0}}},
         {12, {{11, 15.0}}},
         {15, {{35, 10.0}, {36, 5.0}}},
         {28, {{58, 25.0}}},
         {4, {{2, 10.0}}},
         {13, {{25, 10.0}}},
         {21, {{44, 20.0}}}},
        {{1, {5, 4, 21}}, {3, {11, 12}}, {8, {11}}, {7, {15, 28}}, {6, {13}}},
        {5, 11, 5, 12, 15, 28, 4, 13}};
}

// ---- the periphery --------------------------------------------------------------------

// The module's own provider in the memory diagnostic's place: answers each
// check of items 15 and 28 as the test says, and counts them.
class FakeMemoryDiagnostic final : public IDiagnostic {
public:
    int32_t AddRef() override { return count.Increment(); }
    int32_t Release() override { return count.Decrement(); }  // lives with the test
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    int32_t GetItems(const uint32_t**, uint16_t*) override { return 0; }
    void Reserved4(uint32_t) override {}
    int32_t Check(uint32_t itemId, int32_t pair[2]) override {
        std::lock_guard<std::mutex> guard(lock);
        ++checks[itemId];
        auto it = answers.find(itemId);
        pair[0] = it == answers.end() ? 1 : it->second;
        return 1;
    }
    void* DeletingDestructor(uint32_t) override { return this; }

    TarvRefCount count;
    std::mutex lock;
    std::map<uint32_t, int32_t> answers;
    std::map<uint32_t, int> checks;
};

class RecordingPeriphery final : public autodiag::IDovazPeriphery {
public:
    RecordingPeriphery() { autodiag::SetPeriphery(this); }
    ~RecordingPeriphery() { autodiag::SetPeriphery(nullptr); }

    void SendChangeReport(autodiag::CDiagnosticManager&, const StatusEntry* changes,
                          size_t count) override {
        std::lock_guard<std::mutex> guard(lock);
        reports.emplace_back(changes, changes + count);
        std::string line = "report";
        for (size_t i = 0; i < count; ++i) {
            line += " " + std::to_string(changes[i].itemId) + ":" + std::to_string(changes[i].errorId);
        }
        calls.push_back(line);
    }
    void WriteDiagnosticFile(autodiag::CDiagnosticManager&) override { Record("file"); }
    void WriteLog(const char16_t* text) override {
        std::lock_guard<std::mutex> guard(lock);
        logged.push_back(text);
        calls.push_back("log");
    }
    bool UpdateAntivirusState(autodiag::CDiagnosticManager&) override {
        Record("antivirus");
        return antivirusAnswer;
    }
    bool UpdateFirewallState(autodiag::CDiagnosticManager&) override {
        Record("firewall");
        return firewallAnswer;
    }
    uint32_t RefreshRegistration(autodiag::CDiagnosticManager& manager) override {
        Record("refresh");
        if (onRegistration) onRegistration(manager);
        return refreshAnswer;
    }
    uint32_t RemoveRegistration(autodiag::CDiagnosticManager& manager) override {
        Record("remove");
        if (onRegistration) onRegistration(manager);
        return removeAnswer;
    }
    void ReleaseSecurityCenter(autodiag::CDiagnosticManager&) override { Record("release"); }
    IDiagnostic* OwnProvider(uint32_t) override {
        if (memory == nullptr) return nullptr;
        memory->AddRef();
        return memory;
    }
    bool RepairMemory(int32_t errorId) override {
        Record("repair " + std::to_string(errorId));
        return true;
    }
    void ReloadMemoryLimits() override { Record("reload"); }
    void ApplyConfigRules(uint32_t itemId, int32_t errorId) override {
        Record("rules " + std::to_string(itemId) + ":" + std::to_string(errorId));
    }

    void Record(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(what);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out = std::move(calls);
        calls.clear();
        reports.clear();
        return out;
    }
    size_t Count(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        return std::count(calls.begin(), calls.end(), what);
    }

    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::vector<StatusEntry>> reports;
    std::vector<std::u16string> logged;
    bool antivirusAnswer = true;
    bool firewallAnswer = true;
    uint32_t refreshAnswer = 0;
    uint32_t removeAnswer = 0;
    FakeMemoryDiagnostic* memory = nullptr;
    std::function<void(autodiag::CDiagnosticManager&)> onRegistration;
};

// ---- the fixture --------------------------------------------------------------------------

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        BIRQGP_Test_Reset();
        periphery.memory = &memory;
        host.SetResource(u"DovazCatalog", CatalogText(Rows()));
        host.OfferInterface(IResourceProvider::kIid, true);
        host.OfferInterface(IXmlService::kIid, true);
        guest = autodiag::CXAVOModDovaz::Create();
        ASSERT_NE(guest, nullptr);
        guest->Initialize(host.Host());
        ASSERT_TRUE(guest->Start(0));
        host.ClearCalls();
    }
    void TearDown() override {
        if (guest != nullptr) {
            guest->Stop();
            guest->Uninitialize();
            EXPECT_EQ(guest->Release(), 0);
        }
        host.ClearValues();
        EXPECT_TRUE(host.Unbalanced().empty()) << ::testing::PrintToString(host.Unbalanced());
        EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0);
        EXPECT_EQ(memory.count.Value(), 1) << "a memory-diagnostic reference not given back";
    }
    virtual CatalogRows Rows() { return DefaultRows(); }

    autodiag::CDiagnosticManager& Manager() {
        autodiag::CDiagnosticManager* m = autodiag::CDiagnosticManager::Acquire();
        EXPECT_NE(m, nullptr);
        m->Release();  // the module's reference keeps it while the test runs
        return *m;
    }
    IDiagnosticManager* Diagnostics() { return static_cast<IDiagnosticManager*>(guest); }
    // Host calls of the providers, in order: "Diagnostic.Check 5", ...
    std::vector<std::string> Checks() {
        std::vector<std::string> out;
        for (const std::string& c : host.Calls()) {
            if (c.rfind("Diagnostic.Check", 0) == 0) out.push_back(c);
        }
        return out;
    }
    StatusEntry Stored(uint32_t itemId) {
        StatusEntry e{};
        autodiag::CDiagnosticManager::MainLockGuard lock(Manager());
        EXPECT_TRUE(Manager().Store().Find(itemId, &e)) << "item " << itemId;
        return e;
    }
    bool IsStored(uint32_t itemId) {
        autodiag::CDiagnosticManager::MainLockGuard lock(Manager());
        return Manager().Store().Find(itemId, nullptr);
    }
    uint32_t Sequence() {
        autodiag::CDiagnosticManager::MainLockGuard lock(Manager());
        return Manager().Store().Sequence();
    }

    FakeMemoryDiagnostic memory;
    RecordingPeriphery periphery;
    standin::ServiceHost host;
    autodiag::CXAVOModDovaz* guest = nullptr;
};

}  // namespace autodiag_test
