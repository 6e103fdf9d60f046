// A fresh load of the real ZelkDiag per test, bound by name as the status
// host binds it, over the simulated Windows and the stand-in agent
// libraries; every test ends with the data objects, the allocator and the
// strings back where they started.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <tarv/platform/oleconv.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>
#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/module.h>
#include <tarv/sim/oleauto.h>
#include <tarv/sim/registry.h>
#include <tarv/sim/services.h>
#include <tarv/sim/thread.h>
#include <tarv/sim/time.h>
#include <tarv/sim/trace.h>
#include <tarv/standins/ofprobe_control.h>
#include <tarv/standins/qormuid_control.h>
#include <tarv/standins/status_host.h>
#include <tarv/standins/zelkutil_control.h>
#include <tarv/standins/zutalloc_control.h>

#include "values.h"

namespace zt {

// SetUp writes this folder to the registry and registers the module files under it, so the paths
// below must stay derived from it.
inline const std::u16string kFolder = u"C:\\Program Files\\Vorna\\Agent";
inline const std::u16string kDll = kFolder + u"\\ZelkDiag.dll";
inline const std::u16string kCache = kFolder + u"\\ZelkWorks\\Diagnostic.ini";
inline const std::u16string kPolicies = kFolder + u"\\ZelkWorks\\Policies.ini";
inline constexpr int64_t kNow = 1700000000;  // wall clock of every test, seconds since 1970

class ZelkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first, since everything below is placed on the emptied machine.
        sim::Reset();
        sim::SetSystemTime(kNow);
        sim::SetTick(10000000);  // up for well over five minutes
        ZelkUtil_Test_Reset();
        ZUTALLOC_Test_Reset();
        QORMuid_Test_Set(u"MUID-STANDIN-0001", 1);
        Ofprobe_Test_SetAnswer(2);
        sim::SetRegString(false, kSetup, u"Path", kFolder);
        sim::SetRegString(false, kSetup, u"Normal", u"08.0.22.25");
        sim::AddDirectory(kFolder + u"\\ZelkWorks");
        sim::RegisterModuleFile(kDll, ZELKDIAG_SO);
        sim::RegisterModuleFile(kFolder + u"\\QORMuid.dll", QORMUID_SO);
        sim::RegisterModuleFile(kFolder + u"\\Ofprobe.dll", OFPROBE_SO);
        sim::AddService(u"TarvServiceMain", sim::ServiceScript{plat::kServiceRunning});
        sim::AddService(u"BrimoUpdaterEx", sim::ServiceScript{plat::kServiceStopped});
        // The three counts are taken before the load, so whatever the plug-in acquires between
        // Load and Unload must be given back.
        blocks_ = ZUTALLOC_Test_LiveBlocks();
        objects_ = ZelkUtil_Test_LiveObjects();
        strings_ = sim::LiveBstrs();
        ASSERT_TRUE(host.Load(kDll)) << "cannot load ZelkDiag";
    }

    void TearDown() override {
        // Records go first: once the last finalize has run, freeProtectionStatus answers 5 and the
        // blocks would stay.
        FreeRecords();
        if (initialised_) {
            // Drains whatever references the test left, however many, until finalize answers 5.
            while (host.finalize() == 0) {
            }
        }
        host.Unload();
        // Read before the reset below, so that the test's own fault count is kept for the check.
        const uint32_t faults = ZelkUtil_Test_Faults();
        ZelkUtil_Test_Reset();  // the scripted answers hold objects of their own
        EXPECT_EQ(ZelkUtil_Test_LiveObjects(), objects_) << "data objects not released";
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks_) << "allocator blocks not freed";
        EXPECT_EQ(ZUTALLOC_Test_Faults(), 0u);
        EXPECT_EQ(faults, 0u);
        EXPECT_EQ(sim::LiveBstrs(), strings_) << "strings not freed";
    }

    // Marks the plug-in for draining in TearDown. Tests that call host.initialize directly do not
    // set the mark and must balance their own finalize calls.
    void Initialise(uint32_t revision = 1) {
        ASSERT_EQ(host.initialize(revision), 0);
        initialised_ = true;
    }

    // A status call; the record is freed at the end of the test.
    int32_t Status(ProtectionStatus** record) {
        *record = nullptr;
        const int32_t result = host.getProtectionStatus(record);
        // Collected whatever the result is, because a record can accompany a failure such as 2004.
        if (*record) records_.push_back(*record);
        return result;
    }
    // Emptying the list lets a test free its records early without TearDown freeing them a second
    // time.
    void FreeRecords() {
        for (ProtectionStatus* r : records_) EXPECT_EQ(host.freeProtectionStatus(r), 0);
        records_.clear();
    }

    // The most elements the allocator was asked for in one Qcalloc since the
    // log held `from` bytes.
    static uint64_t MostElementsAsked(size_t from = 0) {
        std::istringstream lines(ZUTALLOC_Test_Calls() + from);
        uint64_t most = 0;
        for (std::string line; std::getline(lines, line);) {
            uint64_t count = 0;
            if (std::sscanf(line.c_str(), "Qcalloc %" SCNu64, &count) == 1 && count > most) most = count;
        }
        return most;
    }
    static size_t AllocatorLogged() { return std::strlen(ZUTALLOC_Test_Calls()); }

    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        std::string all = ZelkUtil_Test_Calls();
        for (size_t start = 0; start < all.size();) {
            size_t end = all.find('\n', start);
            lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // Counts by prefix, so a shorter text counts more: "Destroy" matches the destruction of any
    // object, "Destroy Manager" the manager's alone.
    size_t CountCalls(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : Calls())
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    // The entry of a protection in the record, or null.
    static const zelk::ProtectionEntry* Entry(const ProtectionStatus* r, int32_t id, int* index = nullptr) {
        // A record may have no array at all, so the pointer is tested before each access. The
        // first entry with the number wins.
        for (uint32_t i = 0; r->Protections && i < r->ProtectionCount; ++i)
            if (r->Protections[i].ProtectionID == id) {
                // Written on a match alone; the caller's value stays as it was when nothing is
                // found.
                if (index) *index = int(i);
                return &r->Protections[i];
            }
        return nullptr;
    }
    static const zelk::ProtectionExtra* Extra(const ProtectionStatus* r, int32_t id) {
        int i = -1;
        if (!Entry(r, id, &i)) return nullptr;
        // The extras run parallel to the entries: the index found in one array is valid in the
        // other.
        return &r->ProtectionExtras[i];
    }
    static int32_t IntValue(const zelk::ProtectionExtra* x) {
        int32_t v = 0;
        // Copied bytewise, so the value needs no particular alignment, but it must hold at least
        // four bytes. A missing extra or value reads as 0, which cannot be told from a stored 0.
        if (x && x->Value) std::memcpy(&v, x->Value.get(), sizeof v);
        return v;
    }

    standin::StatusHost host;
    std::vector<ProtectionStatus*> records_;

private:
    bool initialised_ = false;
    // Starting counts that TearDown compares with.
    int32_t blocks_ = 0, objects_ = 0, strings_ = 0;
};

}  // namespace zt
