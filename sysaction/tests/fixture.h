// Shared fixture: an empty simulated machine per test, and the program run
// over it from a command line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysaction.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/com.h"
#include "tarv/sim/module.h"
#include "tarv/sim/netcfg.h"
#include "tarv/sim/process.h"
#include "tarv/sim/registry.h"
#include "tarv/sim/services.h"
#include "tarv/sim/thread.h"
#include "tarv/sim/vss.h"

namespace satest {

inline const std::u16string kPipe = u"\\\\.\\pipe\\birqsysaction";

class SysActionTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override {
        EXPECT_EQ(sim::LiveHandles(), 0) << "handles left open";
        EXPECT_EQ(sim::LoadedModules(), 0) << "modules left loaded";
        EXPECT_EQ(sim::ComInitDepth(), 0) << "COM left initialised";
        EXPECT_EQ(sim::LiveComObjects(), 0) << "COM objects not released";
        EXPECT_EQ(sim::LiveTaskMemory(), 0) << "CoTaskMem not freed";
        EXPECT_EQ(sim::SnapshotPropsOutstanding(), 0) << "snapshot properties not freed";
        EXPECT_FALSE(sim::NetWriteLocked()) << "write lock left held";
        EXPECT_EQ(sim::LiveRegKeys(), 0) << "registry keys left open";
        EXPECT_EQ(sim::LiveServiceHandles(), 0) << "service handles left open";
        EXPECT_EQ(sim::LiveArgvArrays(), 0) << "argument array not freed";
        EXPECT_EQ(sim::StrayCalls(), std::vector<std::string>{}) << "closed twice, or used after close";
    }

    // The whole program over a command line (the program name first).
    static int Run(const std::u16string& arguments) {
        sim::SetCommandLine(u"\"C:\\Program Files\\Tarv\\BIRQSysAction.exe\" " + arguments);
        return sa::SysActionMain();
    }

    static bool Logged(const std::string& line) {
        for (const std::string& l : sim::CallLog())
            if (l == line) return true;
        return false;
    }
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// UTF-16LE bytes of text.
inline std::vector<uint8_t> Utf16(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

inline std::vector<uint8_t> U32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace satest
