// What the periphery's tests share: calendar times, a catalog of the test's
// own, a published diagnostic manager over the stand-in host, and wire bytes
// built field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <tarv/framework/archive.h>
#include <tarv/platform/systemtime.h>
#include <tarv/standins/service_host.h>

#include "../library_loads.h"
#include "guest.h"
#include "manager.h"
#include "messages.h"

#if !defined(_WIN32)
#include <tarv/sim/calls.h>
#endif

namespace autodiag {

inline plat::SystemTime Calendar(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                                 uint16_t minute = 0, uint16_t second = 0, uint16_t ms = 0) {
    plat::SystemTime t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    return t;
}

// ---- catalogs -------------------------------------------------------------------

struct TestError {
    int32_t errorId;
    const char16_t* percent;
};
struct TestItem {
    uint32_t itemId;
    std::vector<TestError> errors;
};
struct TestGroup {
    uint32_t groupId;
    std::vector<uint32_t> items;
};

inline std::u16string Number(uint64_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// A catalog text as the host's resource serves it.
inline std::u16string CatalogText(const std::vector<TestItem>& items, const std::vector<TestGroup>& groups,
                                  const std::vector<uint32_t>& hierarchy) {
    std::u16string t = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<DovazCatalog>\n"
                       u"<DOvazCfg><DOvazMinGranularityTime>10</DOvazMinGranularityTime></DOvazCfg>\n"
                       u"<DOvazItemList DefaultDOvazTTL=\"60\">\n";
    for (const TestItem& item : items) {
        t += u"<DOvazItem ItemID=\"" + Number(item.itemId) +
             u"\" ItemDOvazTTL=\"60\" DovazPoolingEnable=\"true\">";
        for (const TestError& e : item.errors) {
            t += u"<Error ErrorID=\"" + Number(static_cast<uint32_t>(e.errorId)) + u"\" Percent=\"" + e.percent +
                 u"\" RepairActionID=\"0\" RepairActionRetryTimes=\"0\" RepairActionRetryInterval=\"0\" "
                 u"BreakRecursion=\"false\" SpecificDOvazTTL=\"0\"/>";
        }
        t += u"</DOvazItem>\n";
    }
    t += u"</DOvazItemList>\n<LogicalGroups>\n";
    for (const TestGroup& g : groups) {
        t += u"<Group GroupID=\"" + Number(g.groupId) + u"\">";
        for (uint32_t item : g.items) t += u"<Item ItemID=\"" + Number(item) + u"\"/>";
        t += u"</Group>\n";
    }
    t += u"</LogicalGroups>\n<HierarchyDependencies>";
    for (uint32_t item : hierarchy) t += u"<Item ItemID=\"" + Number(item) + u"\"/>";
    t += u"</HierarchyDependencies>\n</DovazCatalog>\n";
    return t;
}

// ---- a manager the periphery works with ------------------------------------------

// The module's types once per process, as its load registers them.
inline void RegisterTypesOnce() {
    static const bool registered = (RegisterModuleTypes(), true);
    (void)registered;
}

// A guest bound to the stand-in host (not started: no worker runs) and a
// manager made for it from the test's catalog, published as Start would.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(_WIN32)
        sim::Reset();
#endif
        RegisterTypesOnce();
        securityCenterLoads_.emplace("QORWSC.dll");
    }
    // The guest given the host, as Initialize does; no manager yet.
    void Bind() {
        guest = CXAVOModDovaz::Create();
        ASSERT_NE(guest, nullptr);
        ASSERT_TRUE(guest->Initialize(host.Host()));
    }
    // Made by the test, after its host settings.
    void Publish(const std::u16string& catalog) {
        host.SetResource(u"DovazCatalog", catalog);
        host.OfferInterface(IResourceProvider::kIid, true);
        host.OfferInterface(IXmlService::kIid, true);
        if (guest == nullptr) Bind();
        ASSERT_NE(guest, nullptr);
        manager = CDiagnosticManager::Create(guest);
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(manager->LoadCatalog(host.Host()));
        ASSERT_TRUE(manager->Publish());
    }
    void TearDown() override {
        if (manager != nullptr) CDiagnosticManager::Destroy();
        manager = nullptr;
        if (guest != nullptr) {
            guest->Uninitialize();
            guest->Release();
        }
        guest = nullptr;
        // Under Wine each load of the library costs a slot of the process for good.
        EXPECT_TRUE(securityCenterLoads_->Counting());
        EXPECT_LE(securityCenterLoads_->Count(), securityCenterLoadBound)
            << "loads of the security-center library beyond the test's own counts";
    }
    // Stores an item's status as a status list would.
    void Stored(uint32_t itemId, int32_t errorId, int32_t extended = 0) {
        uint32_t group = 0;
        manager->Catalog().GroupOfItem(itemId, &group);
        StatusEntry entry{itemId, group, errorId, extended, 0.0};
        manager->ItemStatusChanged(&entry);
    }

    standin::ServiceHost host;
    CXAVOModDovaz* guest = nullptr;
    CDiagnosticManager* manager = nullptr;
    uint32_t securityCenterLoadBound = 32;  // a test of a few actions stays within it

private:
    std::optional<autodiag_test::LibraryLoads> securityCenterLoads_;
};

// ---- wire bytes ---------------------------------------------------------------------

class Wire {
public:
    Wire() = default;
    Wire(std::initializer_list<uint8_t> bytes) : b_(bytes) {}
    Wire& U8(uint8_t v) { return Raw(&v, 1); }
    Wire& U32(uint32_t v) { return Raw(&v, 4); }
    Wire& I32(int32_t v) { return Raw(&v, 4); }
    Wire& I64(int64_t v) { return Raw(&v, 8); }
    // A polymorphic object's type name: its units with the NUL, then them.
    Wire& Name(const char16_t* name) {
        const std::u16string n(name);
        U32(static_cast<uint32_t>(n.size() + 1));
        for (char16_t c : n) Raw(&c, 2);
        return U8(0).U8(0);
    }
    Wire& Bytes(const std::vector<uint8_t>& more) {
        b_.insert(b_.end(), more.begin(), more.end());
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return b_; }
    size_t Size() const { return b_.size(); }

private:
    Wire& Raw(const void* p, size_t n) {
        // Little-endian on both machines of the project.
        const auto* bytes = static_cast<const uint8_t*>(p);
        b_.insert(b_.end(), bytes, bytes + n);
        return *this;
    }
    std::vector<uint8_t> b_;
};

// An envelope of the autodiagnostic component around a payload.
inline Wire Envelope(int64_t result, const Wire& payload, uint32_t id = 0x400B000) {
    Wire w;
    w.U32(id).I64(result).U32(static_cast<uint32_t>(payload.Size()));
    return w.Bytes(payload.Get());
}

inline std::vector<uint8_t> BytesOf(const CTarvArchive& a) {
    return std::vector<uint8_t>(a.Data(), a.Data() + a.GetLength());
}

// The bytes as an archive positioned for reading.
inline void Fill(CTarvArchive& a, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) a.Write(bytes.data(), 1, static_cast<uint32_t>(bytes.size()));
    a.BeginRead();
}

// What Serialize writes of an object (its type name first, as in an envelope).
inline std::vector<uint8_t> Written(ITarvSerializable* object) {
    CTarvArchive a(CTarvFactory::GetInstance());
    a.WriteObject(object);
    return BytesOf(a);
}

}  // namespace autodiag
