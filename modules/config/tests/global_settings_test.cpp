#include "global_settings.h"

#include <gtest/gtest.h>

#include <tarv/framework/collections.h>
#include <tarv/framework/list.h>
#include <tarv/framework/values.h>

#include "fake_config.h"
#include "one_time_codes.h"
#include "serializable_list_int.h"
#include "system_constants.h"

#include <tarv/platform/time.h>

#ifndef _WIN32
#include <tarv/sim/thread.h>
#include <tarv/sim/time.h>

#include "trace_records.h"
#endif

namespace ctrlcfg {
namespace {

using testing::FakeStore;
using testing::FakeTransport;

std::vector<uint32_t> Collect(IList<uint32_t>& list) {
    std::vector<uint32_t> out;
    auto* it = list.Begin();
    for (; it != nullptr && !it->IsEnd(); it->Next()) out.push_back(*it->Get());
    if (it != nullptr) it->Release();
    return out;
}

class GlobalSettings : public ::testing::Test {
public:
    void SetUp() override { RegisterModuleTypes(); }
    void TearDown() override {
        if (cfg != nullptr) {
            EXPECT_EQ(cfg->Release(), 0);
        }
        EXPECT_EQ(store.refs, 1) << "the configurable gives back its store reference";
        EXPECT_EQ(transport.refs, 1) << "and its transport reference";
        EXPECT_EQ(transport.liveResults, 0) << "every query result is released";
        EXPECT_EQ(store.usedAfterRelease, 0);
        store.Clear();
#ifndef _WIN32
        sim::FollowMachineTime();
#endif
    }
    CXAVOModCtrlCfgGlobal* Make(bool withTransport = true) {
        cfg = CXAVOModCtrlCfgGlobal::Create(&store, withTransport ? &transport : nullptr);
        return cfg;
    }
    // A configurable of its own for each case of a table: the checks of one
    // case neither count as failures of the next nor use up its codes.
    CXAVOModCtrlCfgGlobal* Remake(bool withTransport = true) {
        if (cfg != nullptr) {
            EXPECT_EQ(cfg->Release(), 0);
            cfg = nullptr;
        }
        return Make(withTransport);
    }
    template <class T>
    TarvResult Write(uint32_t id, const T& value, int32_t profile = 0, int32_t batch = 0) {
        TarvLocalValue<T> v{value};
        return cfg->SetValue(batch, profile, id, &v);
    }
    bool ReadBool(uint32_t id, TarvResult* r = nullptr) {
        TarvLocalValue<bool> out;
        TarvResult got = cfg->GetValue(0, id, &out);
        if (r) *r = got;
        return out.Value();
    }

    FakeStore store;
    FakeTransport transport;
    CXAVOModCtrlCfgGlobal* cfg = nullptr;
};

// ---- passwords --------------------------------------------------------------

TEST_F(GlobalSettings, PasswordChecks) {
    enum Stored { kAbsent, kEmpty, kSecret, kStoreFails, kNarrow };
    struct Case {
        Stored stored;
        std::function<TarvResult(GlobalSettings*)> write;
        const char* what;
        TarvResult expected;
    };
    auto wide = [](std::u16string s) {
        return [s](GlobalSettings* t) { return t->Write(item::kCheckPassword1, s); };
    };
    auto narrow = [](GlobalSettings* t) {
        return t->Write(item::kCheckPassword1, std::string("Secret"));
    };
    auto boolean = [](GlobalSettings* t) { return t->Write(item::kCheckPassword1, true); };
    const Case cases[] = {
        {kAbsent, wide(u""), "absent / empty", 0},
        {kAbsent, wide(u"x"), "absent / x", TARV_E_REJECTED},
        {kEmpty, wide(u""), "empty / empty", 0},
        {kEmpty, wide(u"Secret"), "empty / Secret", TARV_E_REJECTED},
        {kSecret, wide(u"Secret"), "Secret / Secret", 0},
        {kSecret, wide(u"secret"), "case differs", TARV_E_REJECTED},
        {kSecret, wide(u"Secre"), "prefix", TARV_E_REJECTED},
        {kSecret, wide(u"Secrets"), "longer", TARV_E_REJECTED},
        {kSecret, wide(std::u16string(u"Secret\0x", 8)), "NUL inside", TARV_E_REJECTED},
        {kSecret, wide(u""), "empty candidate", TARV_E_REJECTED},
        {kSecret, narrow, "narrow text", TARV_E_REJECTED},
        {kSecret, boolean, "bool", TARV_E_REJECTED},
        {kStoreFails, wide(u""), "store fails: empty", TARV_E_REJECTED},
        {kStoreFails, wide(u"Secret"), "store fails: Secret", TARV_E_REJECTED},
        // A password stored as narrow text cannot be read as one: no
        // candidate passes, the empty one least of all.
        {kNarrow, wide(u""), "stored narrow: empty", TARV_E_REJECTED},
        {kNarrow, wide(u"Secret"), "stored narrow: Secret", TARV_E_REJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.Clear();
        store.failGet.clear();
        Remake();
        if (c.stored == kEmpty) store.PutValue(0, item::kPassword1, std::u16string());
        if (c.stored == kSecret) store.PutValue(0, item::kPassword1, std::u16string(u"Secret"));
        if (c.stored == kStoreFails) store.failGet[item::kPassword1] = TARV_E_FAIL;
        if (c.stored == kNarrow) store.PutValue(0, item::kPassword1, std::string("Secret"));
        store.calls.clear();
        EXPECT_EQ(c.write(this), c.expected);
        EXPECT_FALSE(store.Called("SetValue")) << "a check stores nothing";
        // Only a password that some candidate but the empty one could match
        // reads as not set when it is absent or empty.
        EXPECT_EQ(ReadBool(item::kPassword1IsSet), c.stored != kAbsent && c.stored != kEmpty);
    }
}

// One rule for a flag and its check: whatever the store answers, a
// password's flag reads false exactly when the empty candidate passes, and
// the secret's reads false only for a secret stored empty. What a check
// cannot read (the store fails, or holds a value that is no wide text)
// counts as set for every flag; a missing secret counts as set too.
TEST_F(GlobalSettings, FlagsAndChecksAgreeOnEveryStoreAnswer) {
    struct Case {
        const char* what;
        std::function<void(FakeStore&, uint32_t)> answer;
        bool passwordSet, secretSet;
    };
    const Case cases[] = {
        {"absent", [](FakeStore&, uint32_t) {}, false, true},
        {"not set", [](FakeStore& s, uint32_t id) { s.failGet[id] = TARV_E_NOTSET; }, false, true},
        {"empty text", [](FakeStore& s, uint32_t id) { s.PutValue(0, id, std::u16string()); }, false, false},
        {"another type", [](FakeStore& s, uint32_t id) { s.PutValue(0, id, uint32_t(0)); }, true, true},
        {"narrow text", [](FakeStore& s, uint32_t id) { s.PutValue(0, id, std::string()); }, true, true},
        {"a bool", [](FakeStore& s, uint32_t id) { s.PutValue(0, id, false); }, true, true},
        {"store fails", [](FakeStore& s, uint32_t id) { s.failGet[id] = TARV_E_FAIL; }, true, true},
        {"a text", [](FakeStore& s, uint32_t id) { s.PutValue(0, id, std::u16string(u"GEZDGNBV")); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.Clear();
        store.failGet.clear();
        c.answer(store, item::kPassword1);
        c.answer(store, item::kCodeSecret);
        Remake();
        TarvResult read = TARV_E_FAIL;
        const bool isSet = ReadBool(item::kPassword1IsSet, &read);
        EXPECT_EQ(read, 0);
        EXPECT_EQ(isSet, c.passwordSet);
        const TarvResult empty = Write(item::kCheckPassword1, std::u16string());
        EXPECT_EQ(empty == 0, !isSet) << "the flag and the check disagree";
        read = TARV_E_FAIL;
        EXPECT_EQ(ReadBool(item::kCodeSecretIsSet, &read), c.secretSet) << "the secret's flag";
        EXPECT_EQ(read, 0);
    }
}

TEST_F(GlobalSettings, SecondPasswordAndProfiles) {
    store.PutValue(11, item::kPassword2, std::u16string(u"two"));
    Make();
    EXPECT_EQ(Write(item::kCheckPassword2, std::u16string(u"two"), 11), 0);
    EXPECT_EQ(Write(item::kCheckPassword2, std::u16string(u"two"), 0), TARV_E_REJECTED);
    EXPECT_EQ(Write(item::kCheckPassword1, std::u16string(u"two"), 11), TARV_E_REJECTED);
    TarvLocalValue<bool> flag;
    EXPECT_EQ(cfg->GetValue(11, item::kPassword2IsSet, &flag), 0);
    EXPECT_TRUE(flag.Value());
}

TEST_F(GlobalSettings, WriteOnlyItemsAndFlags) {
    store.PutValue(0, item::kPassword1, std::u16string(u"p1"));
    store.PutValue(0, item::kPassword2, std::u16string(u"p2"));
    store.PutValue(0, item::kCodeSecret, std::u16string(u"GEZDGNBV"));
    Make();
    for (uint32_t id : {item::kCheckPassword1, item::kCheckPassword2, item::kCodeSecret,
                        item::kCheckCode, item::kPassword1, item::kPassword2}) {
        SCOPED_TRACE(id);
        TarvLocalValue<std::u16string> out;
        EXPECT_EQ(cfg->GetValue(0, id, &out), TARV_E_WRITEONLY);
        EXPECT_TRUE(out.Value().empty());
    }
    // The secret flag: set, stored empty, missing, unreadable.
    EXPECT_TRUE(ReadBool(item::kCodeSecretIsSet));
    store.PutValue(0, item::kCodeSecret, std::u16string());
    EXPECT_FALSE(ReadBool(item::kCodeSecretIsSet));
    store.Clear();
    EXPECT_TRUE(ReadBool(item::kCodeSecretIsSet));
    EXPECT_FALSE(ReadBool(item::kPassword1IsSet));
    EXPECT_FALSE(ReadBool(item::kPassword2IsSet));
    // A written flag is stored, but reads stay computed.
    EXPECT_EQ(Write(item::kPassword1IsSet, true), 0);
    EXPECT_TRUE(store.values.count({0, item::kPassword1IsSet}));
    EXPECT_FALSE(ReadBool(item::kPassword1IsSet));
    // Into a value of another type: nothing changes, answer 0.
    TarvLocalValue<uint32_t> number{7u};
    EXPECT_EQ(cfg->GetValue(0, item::kCodeSecretIsSet, &number), 0);
    EXPECT_EQ(number.Value(), 7u);
}

// ---- one-time codes ------------------------------------------------------------

const ByteString kRfcKey{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                         '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
constexpr char16_t kRfcSecret[] = u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr int64_t kNow = 1700000015;  // mid-step
uint32_t CodeAt(int64_t t) { return TotpAt(kRfcKey, t); }

[[maybe_unused]] int64_t MachineNow() {
    plat::FileTime ft;
    plat::GetSystemTimeAsFileTime(&ft);
    return plat::UnixSecondsFromFileTime(ft);
}

// The local clock the checks read. Natively the test sets it; the Windows
// build has the machine's, years away from the fixed times of these tests,
// so those reach a check only through the reference clock the test answers.
void SetLocalClock(int64_t t) {
#ifndef _WIN32
    sim::SetSystemTime(t);
#else
    (void)t;
#endif
}

// Runs checks against the local clock at one step and answers their results:
// natively at t; on Windows at the machine's time, once more when its step
// changed while they ran.
std::vector<TarvResult> AtLocalStep(int64_t t,
                                    const std::function<std::vector<TarvResult>(int64_t)>& run) {
#ifndef _WIN32
    sim::SetSystemTime(t);
    return run(t);
#else
    (void)t;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int64_t before = MachineNow();
        std::vector<TarvResult> got = run(before);
        if (MachineNow() / 30 == before / 30) {
            return got;
        }
    }
    ADD_FAILURE() << "the step changed on every attempt";
    return {};
#endif
}

TEST_F(GlobalSettings, CodesAroundTheLocalClock) {
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    const std::vector<TarvResult> got = AtLocalStep(kNow, [&](int64_t now) {
        Remake();  // another attempt must not find its codes used
        std::vector<TarvResult> out;
        for (int steps = -2; steps <= 2; ++steps) {
            out.push_back(Write(item::kCheckCode, CodeAt(now + 30 * steps)));
        }
        return out;
    });
    EXPECT_EQ(got, (std::vector<TarvResult>{TARV_E_REJECTED, 0, 0, 0, TARV_E_REJECTED}))
        << "steps -2 to 2 around the local clock";
    EXPECT_FALSE(store.Called("SetValue"));
}

TEST_F(GlobalSettings, SecondClockWhenTheLocalOneIsWrong) {
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    TarvLocalValue<int64_t> reference{kNow};
    struct Case {
        const char* what;
        std::function<void(FakeTransport&)> script;
        bool withTransport;
        TarvResult expected;
    };
    const Case cases[] = {
        {"reference answers", [&](FakeTransport& t) {
             t.answers[item::kReferenceByWallClock].results = {{0, &reference}};
         }, true, 0},
        {"query fails", [&](FakeTransport& t) {
             t.answers[item::kReferenceByWallClock].queryResult = TARV_E_FAIL;
             t.answers[item::kReferenceByWallClock].results = {{0, &reference}};
         }, true, TARV_E_REJECTED},
        {"first result NOTSET", [&](FakeTransport& t) {
             t.answers[item::kReferenceByWallClock].results = {{TARV_E_NOTSET, &reference},
                                                         {0, &reference}};
         }, true, TARV_E_REJECTED},
        {"no result", [&](FakeTransport& t) { t.answers[item::kReferenceByWallClock]; }, true,
         TARV_E_REJECTED},
        {"no item", [&](FakeTransport&) {}, true, TARV_E_REJECTED},
        {"no transport", [&](FakeTransport& t) {
             t.answers[item::kReferenceByWallClock].results = {{0, &reference}};
         }, false, TARV_E_REJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transport.answers.clear();
        c.script(transport);
        // The local clock is an hour (on Windows: years) off the reference.
        const std::vector<TarvResult> got = AtLocalStep(kNow + 3600, [&](int64_t now) {
            Remake(c.withTransport);
            return std::vector<TarvResult>{Write(item::kCheckCode, CodeAt(kNow)),
                                           Write(item::kCheckCode, CodeAt(now))};
        });
        EXPECT_EQ(got, (std::vector<TarvResult>{c.expected, 0})) << "the local window still works";
    }
    // Without a reference answer the second attempt uses the local time
    // again, so the fixed codes of counters 0 and 1 are not accepted.
    transport.answers.clear();
    transport.answers[item::kReferenceByWallClock];
    Remake();
    EXPECT_EQ(Write(item::kCheckCode, Hotp(kRfcKey, 1)), TARV_E_REJECTED);
}

// A code that was accepted is refused when it comes again within its
// window, in any form; the codes of the other steps still pass.
TEST_F(GlobalSettings, AnAcceptedCodeIsNotAcceptedAgain) {
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    TarvLocalValue<int64_t> reference{kNow};
    transport.answers[item::kReferenceByWallClock].results = {{0, &reference}};
    SetLocalClock(kNow + 3600);  // the reference clock's window only (on Windows the machine's)
    Make();
    const uint32_t code = CodeAt(kNow);
    EXPECT_EQ(Write(item::kCheckCode, code), 0);
    EXPECT_EQ(Write(item::kCheckCode, code), TARV_E_REJECTED) << "presented again";
    EXPECT_EQ(Write(item::kCheckCode, std::to_string(code)), TARV_E_REJECTED) << "as a text";
    EXPECT_EQ(Write(item::kCheckCode, CodeAt(kNow + 30)), 0);
    EXPECT_EQ(Write(item::kCheckCode, CodeAt(kNow - 30)), 0);
    EXPECT_EQ(Write(item::kCheckCode, CodeAt(kNow + 30)), TARV_E_REJECTED);
    // The module's next configurable knows none of them.
    Remake();
    EXPECT_EQ(Write(item::kCheckCode, code), 0);
}

// The guard holds for a code that matched on the local clock as well: with
// no transport there is no other clock to reach.
TEST_F(GlobalSettings, ACodeAcceptedOnTheLocalClockIsNotAcceptedAgain) {
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    const std::vector<TarvResult> got = AtLocalStep(kNow, [&](int64_t now) {
        Remake(false);  // another attempt must not find its codes used
        const uint32_t code = CodeAt(now);
        const uint32_t earlier = CodeAt(now - 30);
        return std::vector<TarvResult>{Write(item::kCheckCode, code), Write(item::kCheckCode, code),
                                       Write(item::kCheckCode, std::to_string(code)),
                                       Write(item::kCheckCode, earlier), Write(item::kCheckCode, earlier)};
    });
    EXPECT_EQ(got, (std::vector<TarvResult>{0, TARV_E_REJECTED, TARV_E_REJECTED, 0, TARV_E_REJECTED}))
        << "accepted, replayed, replayed as a text; the step before, then its replay";
}

#ifndef _WIN32
// A code accepted on the local clock is the same code for the same step when
// it comes back through the reference clock: the local clock has moved off
// since, and the reference clock still reads the step it was accepted for.
// Native only: on Windows the local clock is the machine's and cannot move.
TEST_F(GlobalSettings, ACodeAcceptedLocallyIsNotAcceptedThroughTheReferenceClock) {
    using tarv_module_test::Traced;
    constexpr uint8_t kInformation = plat::kTraceLevelInformation;
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    TarvLocalValue<int64_t> reference{kNow};
    transport.answers[item::kReferenceByWallClock].results = {{0, &reference}};
    SetLocalClock(kNow);
    Make();
    sim::ClearTrace();
    const uint32_t code = CodeAt(kNow);
    EXPECT_EQ(Write(item::kCheckCode, code), 0);
    EXPECT_EQ(Traced(kInformation, 12, {u"local"}).size(), 1u) << "accepted on the local clock";
    SetLocalClock(kNow + 3600);
    EXPECT_EQ(Write(item::kCheckCode, code), TARV_E_REJECTED) << "replayed through the reference clock";
    EXPECT_EQ(Traced(kInformation, 8, {u"reference"}).size(), 1u) << "matched there, and refused as used";
    EXPECT_EQ(Write(item::kCheckCode, CodeAt(kNow + 30)), 0) << "the reference clock's next step still passes";
}
#endif

// Consecutive failures of a check lock it for a while, a success ends the
// run, and a locked check refuses even the right answer without looking.
TEST_F(GlobalSettings, ConsecutiveFailedChecksAreThrottled) {
    store.PutValue(0, item::kPassword1, std::u16string(u"Secret"));
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    TarvLocalValue<int64_t> reference{kNow};
    transport.answers[item::kReferenceByWallClock].results = {{0, &reference}};
    SetLocalClock(kNow + 3600);
    int64_t next = kNow;
    struct Case {
        const char* what;
        std::function<TarvResult(GlobalSettings*)> wrong, right;
    };
    const Case cases[] = {
        {"password",
         [](GlobalSettings* t) { return t->Write(item::kCheckPassword1, std::u16string(u"x")); },
         [](GlobalSettings* t) {
             return t->Write(item::kCheckPassword1, std::u16string(u"Secret"));
         }},
        {"one-time code", [](GlobalSettings* t) { return t->Write(item::kCheckCode, 1u); },
         // A step of its own each time, so no code is used twice.
         [&](GlobalSettings* t) {
             next += 90;
             reference.Value() = next;
             return t->Write(item::kCheckCode, CodeAt(next));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Remake();
        const std::vector<TarvResult> runs = {c.wrong(this), c.wrong(this), c.right(this),
                                              c.wrong(this), c.wrong(this), c.right(this)};
        EXPECT_EQ(runs, (std::vector<TarvResult>{TARV_E_REJECTED, TARV_E_REJECTED, 0,
                                                 TARV_E_REJECTED, TARV_E_REJECTED, 0}))
            << "two failures and a success, twice: the success ended the first run";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.wrong(this), TARV_E_REJECTED);
        store.calls.clear();
        EXPECT_EQ(c.right(this), TARV_E_REJECTED) << "locked after the third failure";
        EXPECT_FALSE(store.Called("GetValue")) << "a locked check reads nothing";
#ifndef _WIN32
        sim::AdvanceClock(999);
        EXPECT_EQ(c.right(this), TARV_E_REJECTED) << "one ms short of the delay";
        sim::AdvanceClock(1);
        EXPECT_EQ(c.right(this), 0) << "the delay passed";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.wrong(this), TARV_E_REJECTED);
        sim::AdvanceClock(1000);
        EXPECT_EQ(c.wrong(this), TARV_E_REJECTED);
        sim::AdvanceClock(1999);
        EXPECT_EQ(c.right(this), TARV_E_REJECTED) << "the fourth failure locks for 2 s";
        sim::AdvanceClock(1);
        EXPECT_EQ(c.right(this), 0);
#endif
    }
    // Failures of one check do not lock another.
    Remake();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cases[0].wrong(this), TARV_E_REJECTED);
    EXPECT_EQ(cases[1].right(this), 0);
    EXPECT_EQ(Write(item::kCheckPassword2, std::u16string()), 0);
}

#ifndef _WIN32
// However many failures came before, a locked check lets the right answer
// through a minute after the last one; the replay guard stays.
TEST_F(GlobalSettings, ALockLastsAMinuteAtMost) {
    store.PutValue(0, item::kPassword1, std::u16string(u"Secret"));
    store.PutValue(0, item::kPassword2, std::u16string(u"Other"));
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    SetLocalClock(kNow);
    struct Case {
        const char* what;
        uint32_t check;
        std::function<TarvResult(GlobalSettings*)> wrong, right;
    };
    const Case cases[] = {
        {"password 1", item::kCheckPassword1,
         [](GlobalSettings* t) { return t->Write(item::kCheckPassword1, std::u16string(u"x")); },
         [](GlobalSettings* t) { return t->Write(item::kCheckPassword1, std::u16string(u"Secret")); }},
        {"password 2", item::kCheckPassword2,
         [](GlobalSettings* t) { return t->Write(item::kCheckPassword2, std::u16string(u"x")); },
         [](GlobalSettings* t) { return t->Write(item::kCheckPassword2, std::u16string(u"Other")); }},
        {"one-time code", item::kCheckCode, [](GlobalSettings* t) { return t->Write(item::kCheckCode, 1u); },
         [](GlobalSettings* t) { return t->Write(item::kCheckCode, CodeAt(kNow)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Remake();
        // Each failure waits out the lock the one before it set.
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(c.wrong(this), TARV_E_REJECTED);
            sim::AdvanceClock(CheckThrottle::kLongestDelayMs);
        }
        EXPECT_EQ(c.wrong(this), TARV_E_REJECTED);
        sim::AdvanceClock(59999);
        EXPECT_EQ(c.right(this), TARV_E_REJECTED) << "one ms short of a minute";
        sim::AdvanceClock(1);
        EXPECT_EQ(c.right(this), 0) << "a minute after the last failure";
    }
    // The code accepted above is not accepted again.
    EXPECT_EQ(cases[2].right(this), TARV_E_REJECTED);
}

// The checks' outcomes go to the trace port; what they check never does.
TEST_F(GlobalSettings, ChecksAreTracedWithoutWhatTheyCheck) {
    using tarv_module_test::AnyHolds;
    using tarv_module_test::Traced;
    constexpr uint8_t kInformation = plat::kTraceLevelInformation;
    store.PutValue(0, item::kPassword1, std::u16string(u"Secret"));
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    TarvLocalValue<int64_t> reference{kNow};
    transport.answers[item::kReferenceByWallClock].results = {{0, &reference}};
    SetLocalClock(kNow + 3600);
    Make();
    sim::ClearTrace();
    const uint32_t code = CodeAt(kNow);
    EXPECT_EQ(Write(item::kCheckCode, code), 0);
    EXPECT_EQ(Traced(kInformation, 12, {u"reference"}).size(), 1u)
        << "accepted, and on which clock";
    EXPECT_EQ(Write(item::kCheckCode, code), TARV_E_REJECTED);
    EXPECT_EQ(Traced(kInformation, 8).size(), 1u) << "the replay";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Write(item::kCheckCode, 1u), TARV_E_REJECTED);
    EXPECT_EQ(Traced(kInformation, 7).size(), 2u) << "no match";
    EXPECT_EQ(Write(item::kCheckCode, CodeAt(kNow + 30)), TARV_E_REJECTED);
    EXPECT_EQ(Traced(kInformation, 6, {u"after 3 failures"}).size(), 1u) << "the lock";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Write(item::kCheckPassword1, std::u16string(u"Secret!")), TARV_E_REJECTED);
    }
    EXPECT_EQ(Traced(kInformation, 4, {u"0x4009052"}).size(), 3u);
    EXPECT_EQ(Write(item::kCheckPassword1, std::u16string(u"Secret")), TARV_E_REJECTED);
    EXPECT_EQ(Traced(kInformation, 3, {u"0x4009052", u"after 3 failures"}).size(), 1u);
    // A secret that is no base32 is an error of the configuration; the
    // decoder's text, which quotes a character of it, stays out.
    store.PutValue(0, item::kCodeSecret, std::u16string(u"GEZDGNBVgy3tqojq"));
    Remake();
    EXPECT_EQ(Write(item::kCheckCode, code), TARV_E_REJECTED);
    EXPECT_EQ(Traced(plat::kTraceLevelError, 10, {u"profile 0"}).size(), 1u);

    for (const char16_t* secret : {u"Secret", u"GEZDGNBV", u"gy3tqojq", u"not a base32"}) {
        EXPECT_FALSE(AnyHolds(secret))
            << "traced: " << ::testing::PrintToString(std::u16string(secret));
    }
    const std::string digits = std::to_string(code);
    EXPECT_FALSE(AnyHolds(std::u16string(digits.begin(), digits.end()))) << "a code was traced";
}
#endif

TEST_F(GlobalSettings, CodeConversion) {
    store.PutValue(0, item::kCodeSecret, std::u16string(kRfcSecret));
    TarvLocalValue<int64_t> reference{int64_t(59)};  // step 1: code 287082
    transport.answers[item::kReferenceByWallClock].results = {{0, &reference}};
    SetLocalClock(59);
    struct Case {
        std::function<TarvResult(GlobalSettings*)> write;
        const char* what;
        TarvResult expected;
    };
    auto text = [](std::string s) {
        return [s](GlobalSettings* t) { return t->Write(item::kCheckCode, s); };
    };
    const Case cases[] = {
        {text("287082"), "plain", 0},
        {text(" \t+287082"), "space and sign", 0},
        {text("0287082"), "leading zero", 0},
        {text("287082xyz"), "trailing text", 0},
        {[](GlobalSettings* t) { return t->Write(item::kCheckCode, std::u16string(u"287082")); },
         "wide", 0},
        {[](GlobalSettings* t) { return t->Write(item::kCheckCode, uint32_t(287082)); }, "uint32",
         0},
        {[](GlobalSettings* t) { return t->Write(item::kCheckCode, int32_t(287082)); },
         "int is not converted", TARV_E_REJECTED},
        {text("-287082"), "negative", TARV_E_REJECTED},
        {text("abc"), "no digits", TARV_E_REJECTED},
        {text("0"), "zero", TARV_E_REJECTED},
        {text("99999999999999999999"), "beyond int32", TARV_E_REJECTED},
        {text("-99999999999999999999"), "below int32", TARV_E_REJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Remake();
        store.calls.clear();
        EXPECT_EQ(c.write(this), c.expected);
    }
    // A code that converts to 0 does not look at the secret.
    Remake();
    store.calls.clear();
    EXPECT_EQ(Write(item::kCheckCode, std::string("000000")), TARV_E_REJECTED);
    EXPECT_FALSE(store.Called("GetValue"));
    EXPECT_EQ(DecimalToInt32("2147483647", 10), INT32_MAX);
    EXPECT_EQ(DecimalToInt32("2147483648", 10), INT32_MAX);
    EXPECT_EQ(DecimalToInt32("-2147483648", 11), INT32_MIN);
    EXPECT_EQ(DecimalToInt32("-2147483649", 11), INT32_MIN);
}

TEST_F(GlobalSettings, Secrets) {
    TarvLocalValue<int64_t> reference{int64_t(59)};  // step 1: code 287082
    transport.answers[item::kReferenceByWallClock].results = {{0, &reference}};
    SetLocalClock(59);
    struct Case {
        std::function<void(FakeStore&)> put;
        const char* what;
        TarvResult expected;
    };
    auto secret = [](std::u16string s) {
        return [s](FakeStore& st) { st.PutValue(0, item::kCodeSecret, s); };
    };
    const Case cases[] = {
        {secret(kRfcSecret), "valid", 0},
        {secret(u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ===="), "4 more pads: a chunk of pads only",
         TARV_E_REJECTED},
        {secret(u"gezdgnbvgy3tqojqgezdgnbvgy3tqojq"), "lower case", TARV_E_REJECTED},
        {secret(u"GEZDGNBVGY3TQ"), "13 characters: decodes, other key", TARV_E_REJECTED},
        {secret(u"GEZDGNBVGY3TQO"), "14 characters", TARV_E_REJECTED},
        {secret(u""), "empty", TARV_E_REJECTED},
        {[](FakeStore&) {}, "missing", TARV_E_REJECTED},
        {[](FakeStore& st) { st.failGet[item::kCodeSecret] = TARV_E_FAIL; }, "store fails",
         TARV_E_REJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.Clear();
        store.failGet.clear();
        c.put(store);
        Remake();
        EXPECT_EQ(Write(item::kCheckCode, uint32_t(287082)), c.expected);
    }
    // Units above 0xFF keep their low byte: U+0147 stands for 'G'.
    std::u16string aliased(kRfcSecret);
    aliased[0] = u'\u0147';
    store.Clear();
    store.failGet.clear();
    store.PutValue(0, item::kCodeSecret, aliased);
    Remake();
    EXPECT_EQ(Write(item::kCheckCode, uint32_t(287082)), 0);
}

// ---- ids --------------------------------------------------------------------

ITarvSerializable* RangeMap(const uint32_t* start, const uint32_t* end) {
    auto* map = new CTarvSerializableMap();
    if (start != nullptr) ITarvSerializableMap::SetUInt32(map, u"Start", start);
    if (end != nullptr) ITarvSerializableMap::SetUInt32(map, u"End", end);
    return map;
}

TEST_F(GlobalSettings, IdRanges) {
    const uint32_t s5 = 5, e5 = 5, e10 = 10, s0 = 0, eFFFF = 0xFFFF, s20 = 20, e12 = 12,
                   e0 = 0;
    TarvSerializableInPlace<CTarvSerializableList> list;
    std::vector<ITarvSerializable*> maps = {
        RangeMap(nullptr, &e10),  // 0..9
        RangeMap(&s5, &e5),       // none
        RangeMap(&s0, &eFFFF),    // refused: 65,535 ids
        RangeMap(&s20, &e12),     // refused: end below start
        RangeMap(&s5, &e0),       // refused: end 0
        RangeMap(&s5, nullptr),   // refused: no end
    };
    for (ITarvSerializable* m : maps) {
        list.Add(m);
        m->Release();
    }
    // A Start of an unreadable type counts as 0.
    {
        auto* map = new CTarvSerializableMap();
        TarvSerializableInPlace<CBasicSerializable> startKey{u"Start"};
        TarvLocalValue<int32_t> bad{int32_t(8)};
        map->Set(&startKey, &bad);
        ITarvSerializableMap::SetUInt32(map, u"End", &e12);
        list.Add(map);
        map->Release();
    }
    // Fields held as CSimpleSerializable<unsigned long> read as well.
    {
        auto* map = new CTarvSerializableMap();
        TarvSerializableInPlace<CBasicSerializable> startKey{u"Start"};
        TarvSerializableInPlace<CBasicSerializable> endKey{u"End"};
        TarvLocalValue<uint32_t> start{100u};
        TarvLocalValue<uint32_t> end{103u};
        map->Set(&startKey, &start);
        map->Set(&endKey, &end);
        list.Add(map);
        map->Release();
    }
    store.Put(0, item::kIdRanges, &list);
    store.PutValue(0, 3u, uint32_t(1));               // duplicate of a range id
    store.PutValue(0, item::kCheckCode, uint32_t(1)); // own id in the store
    store.PutValue(0, 0x4009100u, uint32_t(1));
    Make();

    std::vector<uint32_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 101, 102,
                                      0x400905Cu, 0x4009100u};
    EXPECT_EQ(cfg->IdSet(), expected);
    Tarv::List<uint32_t> sink;
    EXPECT_EQ(cfg->EnumerateIds(&sink), 0);
    std::vector<uint32_t> listed = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 101, 102, 0x400905Cu};
    for (uint32_t id = item::kFirstOwn; id <= item::kLastOwn; ++id) listed.push_back(id);
    listed.push_back(0x4009100u);
    EXPECT_EQ(Collect(sink), listed);
    EXPECT_EQ(cfg->EnumerateIds(nullptr), TARV_E_INVALIDARG);

    // Ids added to the store later are not listed.
    store.PutValue(0, 0x4009200u, uint32_t(1));
    EXPECT_EQ(cfg->IdSet(), expected);
}

TEST_F(GlobalSettings, LargestRangeAndCountedBlob) {
    const uint32_t s1 = 1, eFFFF = 0xFFFF;
    TarvSerializableInPlace<CTarvSerializableList> list;
    ITarvSerializable* m = RangeMap(&s1, &eFFFF);
    list.Add(m);
    m->Release();
    store.Put(0, item::kIdRanges, &list);
    Make();
    std::vector<uint32_t> ids = cfg->IdSet();
    ids.erase(std::remove(ids.begin(), ids.end(), item::kIdRanges), ids.end());
    EXPECT_EQ(ids.size(), 65534u);
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(ids.back(), 0xFFFEu);
}

// The ranges together cover at most 262,144 ids: read from the last to the
// first, the ones that would go past the bound are left out, with a trace.
TEST_F(GlobalSettings, IdRangesStopAtTheirBound) {
    struct Case {
        const char* what;
        std::vector<uint32_t> sizes;  // each range's ids, in the list's order
        size_t taken;                 // ranges taken, from the last
    };
    const Case cases[] = {
        {"four whole ranges", {65534, 65534, 65534, 65534}, 4},
        {"a fifth one", {65534, 65534, 65534, 65534, 65534}, 4},
        {"up to the bound exactly", {8, 65534, 65534, 65534, 65534}, 5},
        {"one past it", {9, 65534, 65534, 65534, 65534}, 4},
        {"two hundred", std::vector<uint32_t>(200, 65534), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.Clear();
        TarvSerializableInPlace<CTarvSerializableList> list;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const uint32_t start = 0x10000000u + uint32_t(i) * 0x10000u, end = start + c.sizes[i];
            ITarvSerializable* m = RangeMap(&start, &end);
            list.Add(m);
            m->Release();
        }
        store.Put(0, item::kIdRanges, &list);
#ifndef _WIN32
        sim::ClearTrace();
#endif
        Remake();
        ASSERT_EQ(cfg->Ranges().size(), c.taken);
        uint64_t ids = 0;
        for (size_t k = 0; k < c.taken; ++k) {
            const size_t i = c.sizes.size() - 1 - k;
            EXPECT_EQ(cfg->Ranges()[k].start, 0x10000000u + uint32_t(i) * 0x10000u);
            ids += c.sizes[i];
        }
        EXPECT_LE(ids, CXAVOModCtrlCfgGlobal::kMostRangeIds);
        EXPECT_EQ(cfg->IdSet().size(), ids + 1) << "and the store's one id, the list";
#ifndef _WIN32
        EXPECT_EQ(tarv_module_test::Traced(plat::kTraceLevelError, 16).size(), c.taken < c.sizes.size() ? 1u : 0u);
#endif
    }
}

TEST_F(GlobalSettings, StoreListingFailures) {
    store.PutValue(0, 0x4009100u, uint32_t(1));
    store.PutValue(0, 0x4009101u, uint32_t(1));
    store.claimExtra = 1000;  // claims more ids than the buffer holds
    Make();
    EXPECT_EQ(cfg->StoreIds(), (std::vector<uint32_t>{0x4009100u, 0x4009101u}));
    cfg->Release();
    cfg = nullptr;
    store.claimExtra = 0;
    store.itemIdsResult = TARV_E_FAIL;
    Make();
    EXPECT_TRUE(cfg->StoreIds().empty());
}

TEST_F(GlobalSettings, RepublishedIdsLeaveThePasswordsOut) {
    for (uint32_t id : {kCfgProductVersion, item::kPassword1, item::kPassword2, item::kCodeSecret})
        store.PutValue(0, id, std::u16string(u"v"));
    Make();
    EXPECT_EQ(cfg->IdSet(),
              (std::vector<uint32_t>{kCfgProductVersion, item::kPassword1, item::kPassword2}));
    EXPECT_EQ(cfg->RepublishedIds(), (std::vector<uint32_t>{kCfgProductVersion}));
}

// ---- pass-through -----------------------------------------------------------------

TEST_F(GlobalSettings, PassThrough) {
    Make();
    store.calls.clear();
    EXPECT_EQ(Write(0x4009200u, uint32_t(9), 0, 0), 0);
    EXPECT_EQ(store.calls, (std::vector<std::string>{"SetValue 0 0 4009200", "Commit"}));
    store.calls.clear();
    EXPECT_EQ(Write(0x4009200u, uint32_t(9), 0, 5), 0);
    EXPECT_EQ(store.calls, (std::vector<std::string>{"SetValue 5 0 4009200"}));
    store.failSet[0x4009201u] = TARV_E_READONLY;
    store.calls.clear();
    EXPECT_EQ(Write(0x4009201u, uint32_t(9)), TARV_E_READONLY);
    EXPECT_EQ(store.calls, (std::vector<std::string>{"SetValue 0 0 4009201"}));
    TarvLocalValue<uint32_t> out;
    EXPECT_EQ(cfg->GetValue(0, 0x4009200u, &out), 0);
    EXPECT_EQ(out.Value(), 9u);
    EXPECT_EQ(cfg->GetValue(0, 0x4009202u, &out), TARV_E_UNKNOWNITEM);

    store.calls.clear();
    EXPECT_EQ(cfg->BeginUpdate(3), 0);
    EXPECT_EQ(cfg->EndUpdate(3), 0);
    store.endUpdateResult = TARV_E_FAIL;
    EXPECT_EQ(cfg->EndUpdate(4), TARV_E_FAIL);
    EXPECT_EQ(cfg->ResetProfile(11), 0);
    EXPECT_EQ(cfg->CopyProfile(11, 2), 0);
    EXPECT_EQ(cfg->RemoveProfile(11), 0);
    EXPECT_EQ(store.calls, (std::vector<std::string>{"BeginUpdate 3", "EndUpdate 3", "Commit",
                                                     "EndUpdate 4", "CopyProfile 11 0",
                                                     "CopyProfile 11 2", "RemoveProfile 11"}));

    EXPECT_EQ(cfg->SetValue(0, 0, 0x4009200u, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(cfg->GetValue(0, 0x4009200u, nullptr), TARV_E_FAIL);
    EXPECT_EQ(cfg->GetId(), 0x4009000u);
    void* view = nullptr;
    EXPECT_EQ(cfg->QueryInterface(ITarvSerializable::kIid, &view), TARV_E_NOINTERFACE);
    EXPECT_EQ(cfg->QueryInterface(IConfigurable::kIid, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(cfg->QueryInterface(IConfigurable::kIid, &view), 0);
    EXPECT_EQ(static_cast<IConfigurable*>(view)->Release(), 1);
}

TEST_F(GlobalSettings, WithoutStore) {
    cfg = CXAVOModCtrlCfgGlobal::Create(nullptr, &transport);
    ASSERT_NE(cfg, nullptr);
    TarvLocalValue<uint32_t> v;
    EXPECT_EQ(cfg->SetValue(0, 0, 1, &v), TARV_E_FAIL);
    EXPECT_EQ(cfg->GetValue(0, 1, &v), TARV_E_FAIL);
    EXPECT_EQ(cfg->BeginUpdate(0), TARV_E_FAIL);
    EXPECT_EQ(cfg->EndUpdate(0), TARV_E_FAIL);
    EXPECT_EQ(cfg->ResetProfile(0), TARV_E_FAIL);
    EXPECT_EQ(cfg->CopyProfile(0, 1), TARV_E_FAIL);
    EXPECT_EQ(cfg->RemoveProfile(0), TARV_E_FAIL);
    Tarv::List<uint32_t> sink;
    EXPECT_EQ(cfg->EnumerateIds(&sink), 0);
    EXPECT_EQ(sink.GetCount(), 7u);
}

TEST_F(GlobalSettings, NarrowFormOfTheTextSetting) {
    store.PutValue(0, kCfgProductVersion, std::u16string(u"a\u00e9\u0141"));
    Make();
    TarvLocalValue<std::string> narrow;
    EXPECT_EQ(cfg->GetValue(0, kCfgProductVersion, &narrow), 0);
    EXPECT_EQ(narrow.Value(), std::string("a\xE9\x41"));
    TarvLocalValue<std::u16string> wide;
    EXPECT_EQ(cfg->GetValue(0, kCfgProductVersion, &wide), 0);
    EXPECT_EQ(wide.Value(), u"a\u00e9\u0141");
    EXPECT_EQ(cfg->GetValue(11, kCfgProductVersion, &narrow), TARV_E_UNKNOWNITEM);
}

}  // namespace
}  // namespace ctrlcfg
