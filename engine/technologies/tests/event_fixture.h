// The event technologies of the real plug-in, made by the engine through
// GetPlugin and driven by slot number, with event samples of the stand-in
// engine and an observer of every analysis the engine runs.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <tarv/standins/engine_events_control.h>
#include <tarv/standins/event_encoder.h>

#include "engine_fixture.h"

namespace vebmdt_test {

inline constexpr int kSetItem = 9;
inline constexpr int32_t kUntouched = 77;  // a verdict a technology must not touch

struct ResultValue {
    uint32_t item;
    int32_t value;
};

class EventTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        plugin = GetPlugin();
        ASSERT_NE(plugin, nullptr);
        ResetEngine();
    }
    void TearDown() override {
        for (ISample* s : samples_) s->Release();
        samples_.clear();
        for (ITarvInterface* t : techs_) {
            if (t != nullptr) Release(t);
        }
        techs_.clear();
        if (plugin != nullptr) ReleasePlugin(plugin);
        VEBSTAND_SetObserver(nullptr, nullptr);
        EXPECT_EQ(VEBPAL_Test_LiveObjects(), 0) << "platform objects not freed";
        EXPECT_EQ(VEBPAL_Test_OpenItems(), 0) << "platform items not closed";
        EngineTest::TearDown();
    }

    // A technology of the plug-in, released by the fixture.
    ITarvInterface* Make(uint32_t id) {
        ITarvInterface* t = nullptr;
        EXPECT_EQ(CreateObject(plugin, id, &t), 0) << Hex(id);
        techs_.push_back(t);
        return t;
    }
    void Drop(ITarvInterface* t) {
        for (ITarvInterface*& held : techs_) {
            if (held == t) held = nullptr;
        }
        Release(t);
    }
    ISample* NewSample(int32_t type, bool store = true) {
        ISample* s = VEBSTAND_NewSample(type, store);
        samples_.push_back(s);
        return s;
    }

    static TarvResult Analyze(ITarvInterface* t, ISample* sample, int32_t* verdict) {
        return standin::Slot<TarvResult, ISample*, int32_t*, uint32_t>(t, kAnalyze, sample,
                                                                      verdict, 0u);
    }
    static TarvResult Initialize(ITarvInterface* t, TProfile profile) {
        return standin::Slot<TarvResult, TProfile>(t, kInitialize, profile);
    }
    static TarvResult Activate(ITarvInterface* t) { return standin::Slot<TarvResult>(t, kActivate); }
    static void Deactivate(ITarvInterface* t) { standin::Slot<void>(t, kDeactivate); }

    static void Put(ISample* s, TarvDataKey key, int32_t value, const uint32_t* owner = nullptr) {
        VEBSTAND_PutInt(s, key, owner, value);
    }
    static void PutObject(ISample* s, TarvDataKey key, const std::vector<uint8_t>& bytes) {
        ITarvInterface* o = VEBSTAND_NewEventData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        VEBSTAND_PutObject(s, key, nullptr, o);
        o->Release();
    }
    static void PutEvents(ISample* s, const std::vector<std::vector<uint8_t>>& records) {
        standin::PutEncodedEvents(s, records);
    }
    static void SetResults(const std::vector<ResultValue>& results) {
        VEBSTAND_ClearResults();
        for (const ResultValue& r : results) VEBSTAND_SetResult(r.item, r.value);
    }
    static int32_t Stored(ISample* s, TarvDataKey key, uint32_t owner, int32_t missing = -999) {
        int32_t v = missing;
        VEBSTAND_GetInt(s, key, &owner, &v);
        return v;
    }
    static bool HasStored(ISample* s, TarvDataKey key, const uint32_t* owner) {
        return VEBSTAND_ValueKind(s, key, owner) != 0;
    }
    static std::vector<uint8_t> Bytes(ISample* s, TarvDataKey key, const uint32_t* owner) {
        uint32_t size = 0;
        if (!VEBSTAND_GetBytes(s, key, owner, nullptr, &size)) return {};
        std::vector<uint8_t> out(size);
        VEBSTAND_GetBytes(s, key, owner, out.data(), &size);
        return out;
    }
    // A context item as the stand-in holds it (its bytes), or nothing.
    static bool Item(TarvAnalysisContext* c, uint32_t item, std::vector<uint8_t>* out = nullptr) {
        uint32_t size = 0;
        if (!VEBSTAND_GetItem(c, item, nullptr, &size)) return false;
        std::vector<uint8_t> bytes(size);
        VEBSTAND_GetItem(c, item, bytes.data(), &size);
        if (out != nullptr) *out = bytes;
        return true;
    }
    static int32_t ItemInt(TarvAnalysisContext* c, uint32_t item, int32_t missing = -999) {
        std::vector<uint8_t> bytes;
        if (!Item(c, item, &bytes) || bytes.size() != 4) return missing;
        int32_t v;
        std::memcpy(&v, bytes.data(), 4);
        return v;
    }
    static void* ItemPointer(TarvAnalysisContext* c, uint32_t item) {
        std::vector<uint8_t> bytes;
        if (!Item(c, item, &bytes) || bytes.size() != sizeof(void*)) return nullptr;
        void* p;
        std::memcpy(&p, bytes.data(), sizeof p);
        return p;
    }
    static void SetItem(TarvAnalysisContext* c, uint32_t item, int32_t value) {
        VEBSTAND_SetItem(c, item, &value, 4);
    }
    static void SetPointer(TarvAnalysisContext* c, uint32_t item, const void* pointer) {
        VEBSTAND_SetItem(c, item, &pointer, sizeof pointer);
    }
    static uint32_t Count(const std::string& prefix, uint32_t from = 0) {
        return static_cast<uint32_t>(standin::EngineCalls(prefix, from).size());
    }
    // The modes of the analyses run, in order.
    static std::vector<std::string> Modes(uint32_t from = 0) {
        std::vector<std::string> out;
        for (const std::string& line : standin::EngineCalls("CAnalysisConfig::SetItem 0x401011F", from)) {
            out.push_back(line.substr(line.rfind(' ') + 1));
        }
        return out;
    }

    // VEBSTAND_Reset forgets the observer: set again.
    void ResetEngine() {
        VEBSTAND_Reset();
        VEBSTAND_SetObserver(&Observe, this);
    }

    // A type-2 sample of the sub-kind with what every preparation reads: three
    // values, the first object, the event's own context.
    ISample* EventSample(int32_t subKind) {
        ISample* s = NewSample(2);
        Put(s, SAMPLE_KEY_SUBKIND, subKind);
        Put(s, SAMPLE_KEY_EVENT_VALUE1, 101);
        Put(s, SAMPLE_KEY_EVENT_VALUE2, 102);
        Put(s, SAMPLE_KEY_EVENT_VALUE3, 103);
        PutObject(s, SAMPLE_KEY_EVENT_OBJECT1, {1, 2, 3});
        VEBSTAND_EventContext(s);
        return s;
    }

    // What an analysis answers when one of its steps fails: its result and
    // the verdict it wrote (kUntouched: none).
    struct StepOutcome {
        TarvResult answer;
        int32_t verdict;
    };
    // The steps whose failure changes the answer, by name: "<engine call> #k"
    // for the k-th call of an operation, "allocation <its zutalloc line> #n"
    // for the n-th allocation of that line ("allocation Qmalloc 3 1 #1").
    using Outcomes = std::map<std::string, StepOutcome>;

    // The analysis by `t` of a sample made by `prepare`: once as it is (it
    // must answer 0 with `verdict`), then once with each engine call it made
    // failing in turn, then once with each of its allocations failing in
    // turn. A step named in `outcomes` must give what it names, every other
    // step the sound answer (its failure is tolerated); each named step must
    // be one the analysis makes. After every run the engine's objects and
    // heap are back where they were.
    void EveryStepFailingInTurn(ITarvInterface* t, const std::function<ISample*()>& prepare,
                                const std::vector<ResultValue>& results, int32_t verdict,
                                const Outcomes& outcomes, uint32_t leastCalls,
                                uint32_t leastAllocations) {
        const auto run = [&](const std::function<void()>& arm) {
            ISample* s = prepare();
            ResetEngine();
            SetResults(results);
            arm();
            int32_t got = kUntouched;
            const TarvResult r = Analyze(t, s, &got);
            ZUTALLOC_Test_FailAllocation(0);
            s->Release();
            return std::make_pair(r, got);
        };
        const uint32_t before = ZUTALLOC_Test_Allocations();
        const size_t logged = std::strlen(ZUTALLOC_Test_Calls());
        const auto sound = run([] {});
        const uint32_t allocations = ZUTALLOC_Test_Allocations() - before;
        ASSERT_EQ(sound.first, 0);
        ASSERT_EQ(sound.second, verdict);
        std::vector<std::string> allocationSteps;
        {
            std::map<std::string, uint32_t> seen;
            std::istringstream lines(ZUTALLOC_Test_Calls() + logged);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("Qfree", 0) == 0) continue;
                allocationSteps.push_back("allocation " + line + " #" + std::to_string(++seen[line]));
            }
        }
        std::vector<std::pair<std::string, uint32_t>> calls;
        std::map<std::string, uint32_t> seen;
        for (const std::string& line : standin::EngineLog()) {
            const std::string op = line.substr(0, line.find(' '));
            if (op != "callback") calls.emplace_back(op, ++seen[op]);
        }
        const std::string alive = VEBSTAND_Unbalanced();
        const int32_t blocks = ZUTALLOC_Test_LiveBlocks();
        std::set<std::string> met;
        const auto check = [&](const std::string& step, TarvResult r, int32_t got) {
            SCOPED_TRACE(step);
            const auto named = outcomes.find(step);
            const StepOutcome expected = named != outcomes.end() ? named->second : StepOutcome{0, verdict};
            if (named != outcomes.end()) met.insert(step);
            EXPECT_EQ(Hex(static_cast<uint32_t>(r)), Hex(static_cast<uint32_t>(expected.answer)));
            EXPECT_EQ(got, expected.verdict);
            EXPECT_STREQ(VEBSTAND_Faults(), "");
            EXPECT_EQ(VEBSTAND_Unbalanced(), alive);
            EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks) << "a block kept";
            EXPECT_EQ(VEBPAL_Test_LiveObjects(), 0);
            EXPECT_EQ(VEBPAL_Test_OpenItems(), 0);
        };
        ASSERT_GE(calls.size(), leastCalls);
        for (const auto& [op, k] : calls) {
            const auto [r, got] = run([&] { VEBSTAND_FailCall(op.c_str(), k, TARV_E_FAIL); });
            check(op + " #" + std::to_string(k), r, got);
        }
        ASSERT_GE(allocations, leastAllocations);
        ASSERT_EQ(allocationSteps.size(), allocations);
        for (uint32_t k = 1; k <= allocations; ++k) {
            const auto [r, got] = run([k] { ZUTALLOC_Test_FailAllocation(k); });
            check(allocationSteps[k - 1], r, got);
        }
        for (const auto& [step, outcome] : outcomes) {
            EXPECT_EQ(met.count(step), 1u) << step << ": not a step of the analysis";
        }
    }
    // The allocation step of a decoded event record's block.
    static std::string RecordAllocation(uint32_t n = 1) {
        return "allocation Qcalloc 1 " + std::to_string(sizeof(TarvEventRecord)) + " 0 #" + std::to_string(n);
    }

    // Called during every analysis the engine runs.
    std::function<void(TarvAnalysisContext*, uint32_t mode)> onAnalysis;

    IPlugin* plugin = nullptr;

private:
    static void TARV_ENGINE_CDECL Observe(TarvAnalysisContext* context, uint32_t mode, void* user) {
        auto* self = static_cast<EventTest*>(user);
        if (self->onAnalysis) self->onAnalysis(context, mode);
    }

    std::vector<ITarvInterface*> techs_;
    std::vector<ISample*> samples_;
};

}  // namespace vebmdt_test
