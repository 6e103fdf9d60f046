// A fresh load of the real plug-in per test, driven as the engine drives it:
// GetPlugin, then IPlugin and the technologies by slot number, against the
// stand-in engine. Every test ends with the engine's objects, references and
// heap back where they started.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarv/standins/engine_driver.h>
#ifndef _WIN32
#include <dlfcn.h>

#include <tarv/sim/sync.h>
#include <tarv/sim/trace.h>
#include <tarv/sim/trace_flags.h>
#endif

namespace vebmdt_test {

inline constexpr uint32_t kMemory = 0x3077000;
inline constexpr uint32_t kEvent = 0x3078000;
inline constexpr uint32_t kSubscribed = 0x307F000;
inline constexpr uint32_t kQuib = 0x3081000;
inline constexpr uint32_t kTechnologyIds[] = {kMemory, kEvent, kSubscribed, kQuib};

// IPlugin slots.
inline constexpr int kCreateObject = 0;
inline constexpr int kPluginRelease = 1;
inline constexpr int kGetObjectId = 2;
inline constexpr int kGetVersion = 3;
// Technology slots (primary view).
inline constexpr int kAddRef = 0;
inline constexpr int kRelease = 1;
inline constexpr int kQueryInterface = 2;
inline constexpr int kActivate = 3;
inline constexpr int kDeactivate = 4;
inline constexpr int kInitialize = 5;
inline constexpr int kReload = 6;
inline constexpr int kAnalyze = 7;
inline constexpr int kDeletingDestructor = 8;

inline std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

// Trace messages sent since `from` (natively; the Windows build sends them
// to ETW, where no test reads them).
inline std::vector<std::string> TracesSince(size_t from) {
    std::vector<std::string> out;
#ifndef _WIN32
    const auto& all = sim::TraceMessages();
    for (size_t i = from; i < all.size(); ++i) {
        std::string line;
        for (char16_t c : all[i]) line += static_cast<char>(c < 0x80 ? c : '?');
        out.push_back(line);
    }
#else
    (void)from;
#endif
    return out;
}
// The flag bits and level of the last flagged trace message.
struct TraceMark {
    uint32_t flags = 0;
    uint8_t level = 0;
};
inline TraceMark LastTrace() {
#ifndef _WIN32
    const auto& all = sim::FlaggedTraces();
    if (!all.empty()) return {all.back().flags, all.back().level};
#endif
    return {};
}
inline size_t TraceCount() {
#ifndef _WIN32
    return sim::TraceMessages().size();
#else
    return 0;
#endif
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        blocksBefore_ = ZUTALLOC_Test_LiveBlocks();
        faultsBefore_ = ZUTALLOC_Test_Faults();
#ifndef _WIN32
        sectionsBefore_ = sim::LiveCriticalSections();
#endif
        VEBSTAND_Reset();
        ZUTALLOC_Test_Reset();
        faultsBefore_ = ZUTALLOC_Test_Faults();
        ASSERT_TRUE(module.Load(standin::Widen(TARV_VEBMDT_PATH)))
            << "cannot load " << TARV_VEBMDT_PATH;
        loadedBlocks_ = ZUTALLOC_Test_LiveBlocks();
        VEBSTAND_Reset();
    }

    void TearDown() override {
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), loadedBlocks_) << "blocks of the plug-in not freed";
        EXPECT_STREQ(VEBSTAND_Unbalanced(), "") << "engine objects not back where they started";
        EXPECT_STREQ(VEBSTAND_Faults(), "");
        EXPECT_EQ(VEBPAL_Test_Balance(), 0) << "VEBPAL_Initialize without VEBPAL_Finalize";
        module.Unload();
#ifndef _WIN32
        // Each test gets a fresh copy of the module-wide state.
        void* still = dlopen(TARV_VEBMDT_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the plug-in stayed loaded after its last FreeLibrary";
        if (still) dlclose(still);
        EXPECT_EQ(sim::LiveCriticalSections(), sectionsBefore_) << "activation lock not deleted";
#endif
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocksBefore_) << "blocks left after unload";
        EXPECT_EQ(ZUTALLOC_Test_Faults(), faultsBefore_) << "bad frees at zutalloc";
        EXPECT_EQ(BlocksFromAPoolOtherThanZero(), 0u) << "the engine's blocks come from pool 0";
    }

    // Qmalloc and Qcalloc calls since SetUp that named a pool other than 0
    // (the log's lines end with the pool).
    static uint32_t BlocksFromAPoolOtherThanZero() {
        uint32_t n = 0;
        std::string calls = ZUTALLOC_Test_Calls();
        size_t start = 0;
        while (start < calls.size()) {
            size_t end = calls.find('\n', start);
            if (end == std::string::npos) end = calls.size();
            const std::string line = calls.substr(start, end - start);
            if ((line.rfind("Qmalloc ", 0) == 0 || line.rfind("Qcalloc ", 0) == 0) &&
                line.substr(line.rfind(' ') + 1) != "0")
                ++n;
            start = end + 1;
        }
        return n;
    }

    IPlugin* GetPlugin() { return module.getPlugin(); }

    static void ReleasePlugin(IPlugin* plugin) { standin::Slot<void>(plugin, kPluginRelease); }

    // A technology made through the plug-in, as the engine makes it.
    static TarvResult CreateObject(IPlugin* plugin, uint32_t id, ITarvInterface** out) {
        return standin::Slot<TarvResult, uint32_t, IPluginManager*, IManagerBase*,
                             ITarvInterface**>(plugin, kCreateObject, id, VEBSTAND_PluginManager(),
                                               VEBSTAND_Manager(), out);
    }

    static int32_t Release(ITarvInterface* object) {
        return standin::Slot<int32_t>(object, kRelease);
    }

    uint32_t LogMark() const { return VEBSTAND_LogSize(); }

    standin::PluginModule module;
    int32_t sectionsBefore_ = 0;

private:
    int32_t blocksBefore_ = 0;
    int32_t loadedBlocks_ = 0;
    uint32_t faultsBefore_ = 0;
};

}  // namespace vebmdt_test
