/*
 * Checks the reference rules of the framework's interface queries, its owning pointer and its lock
 * guard. The first query test runs a table of creator functions through one loop, so a further
 * class is covered by adding a row. The pointer tests use probes on the stack that don't delete
 * themselves, so their counts can still be read after reaching zero. The lock test needs a second
 * thread, because a critical section lets its owner enter again and would hide a wrong count.
 */
#include <gtest/gtest.h>

#include <thread>

#include <tarv/framework/collections.h>
#include <tarv/framework/config.h>
#include <tarv/framework/list.h>
#include <tarv/framework/lock.h>
#include <tarv/framework/message.h>
#include <tarv/framework/value_list.h>
#include <tarv/framework/values.h>

#include "test_util.h"

namespace {

// One row per class. The two vectors run in parallel: counted[i] tells whether the query for
// answered[i] adds a reference that must be given back.
struct Answered {
    const char* what;
    ITarvSerializable* (*create)();
    std::vector<TarvIid> answered;
    std::vector<bool> counted;
};

constexpr TarvIid kUnknown = {1, 2, 3, 4};

TEST(QueryInterface, EveryClassAnswersItsIdentifiersAndNothingElse) {
    const std::vector<Answered> table = {
        {"CSimpleSerializable<int>", &CSimpleSerializable<int32_t>::CreateInstance,
         {ITarvSerializable::kIid, ISimpleSerializable::kIid}, {true, false}},
        {"CSimpleSerializable<wstring>", &CSimpleSerializable<std::u16string>::CreateInstance,
         {ITarvSerializable::kIid, ISimpleSerializable::kIid}, {true, false}},
        {"CSimpleSerializableList<int>", &CSimpleSerializableList<int32_t>::CreateInstance,
         {ITarvSerializable::kIid, kIidSimpleSerializableList}, {true, false}},
        {"CSimpleSerializableList<string>", &CSimpleSerializableList<std::string>::CreateInstance,
         {ITarvSerializable::kIid, kIidSimpleSerializableList}, {true, false}},
        {"CBasicSerializable", &CBasicSerializable::CreateInstance,
         {ITarvSerializable::kIid, IBasicTarvSerializable::kIid}, {true, true}},
        {"CTarvSerializableList", &CTarvSerializableList::CreateInstance,
         {ITarvSerializable::kIid, ITarvSerializableList::kIid}, {true, true}},
        {"CTarvSerializableMap", &CTarvSerializableMap::CreateInstance,
         {ITarvSerializable::kIid, ITarvSerializableMap::kIid}, {true, true}},
        {"CTarvMessageBase", &CTarvMessageBase::CreateInstance,
         {ITarvSerializable::kIid, ITarvMessageBase::kIid}, {true, true}},
    };
    for (const Answered& row : table) {
        SCOPED_TRACE(row.what);
        ITarvSerializable* obj = row.create();
        ASSERT_NE(obj, nullptr);
        for (size_t i = 0; i < row.answered.size(); ++i) {
            void* out = nullptr;
            ASSERT_EQ(obj->QueryInterface(row.answered[i], &out), TARV_S_OK);
            ASSERT_NE(out, nullptr);
            // The count goes up only for counted views: AddRef answers the new count.
            const int32_t now = obj->AddRef();
            obj->Release();
            // The object starts at 1 and the AddRef above adds one, so an uncounted view shows 2
            // and a counted one 1 + 1 + 1 = 3.
            EXPECT_EQ(now, row.counted[i] ? 3 : 2);
            // Releasing after an uncounted query would drop the creator's reference and break the
            // final Release check.
            if (row.counted[i]) {
                static_cast<ITarvInterface*>(out)->Release();
            }
        }
        // No bare ITarvInterface, nothing unknown; out untouched.
        for (const TarvIid& iid : {ITarvInterface::kIid, kUnknown}) {
            // A recognisable non-null value, so that writing null would show up as clearly as
            // writing a pointer.
            void* out = reinterpret_cast<void*>(0x1234);
            EXPECT_EQ(obj->QueryInterface(iid, &out), TARV_E_NOINTERFACE);
            EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
        }
        // The identifier is judged before the out argument.
        EXPECT_EQ(obj->QueryInterface(kUnknown, nullptr), TARV_E_NOINTERFACE);
        EXPECT_EQ(obj->QueryInterface(ITarvSerializable::kIid, nullptr), TARV_E_INVALIDARG);
        // Zero shows that the references taken in the loops were given back and that the creator's
        // own was the last one.
        EXPECT_EQ(obj->Release(), 0);
    }
}

// The calls follow the order of the checks: unmatched identifier, missing out argument, null
// object. Out must survive the first call and become null only in the last.
TEST(QueryInterface, NullObjectWritesNullAfterTheOtherChecks) {
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(TarvQueryAnswer(nullptr, false, nullptr, &out, nullptr), TARV_E_NOINTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(TarvQueryAnswer(nullptr, true, nullptr, nullptr, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(TarvQueryAnswer(nullptr, true, nullptr, &out, nullptr), TARV_E_NULLOBJECT);
    EXPECT_EQ(out, nullptr);
}

TEST(QueryInterface, ResultListAlwaysFails) {
    Tarv::ListInPlace<IConfigResult*, 1> list;
    void* out = reinterpret_cast<void*>(0x1234);
    // Even the base interface identifier gets TARV_E_FAIL here, not the TARV_E_NOINTERFACE that
    // the serializable classes give.
    EXPECT_EQ(list.QueryInterface(ITarvInterface::kIid, &out), TARV_E_FAIL);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
}

// A counted object that records what its holder looked like at its last Release.
struct Probe final : StubSerializable {
    int32_t refs = 1;
    // Set by a test to the pointer that owns this probe, so that Release can look back at it; null
    // switches that check off.
    TarvPtr<Probe>* holder = nullptr;
    bool holderEmptyAtRelease = false;
    ITarvInterface* answer = nullptr;

    int32_t AddRef() override { return ++refs; }
    // Looks at the holder while the release is still running, which catches a holder that keeps
    // the old pointer during the call.
    int32_t Release() override {
        if (holder != nullptr) {
            holderEmptyAtRelease = !*holder;
        }
        return --refs;
    }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        // Answers one identifier, and only when a test has set an answer. The object handed out
        // gets its own reference, which the caller then owns.
        if (!(iid == ITarvSerializable::kIid) || answer == nullptr) {
            return TARV_E_NOINTERFACE;
        }
        answer->AddRef();
        *out = answer;
        return 0;
    }
};

TEST(TarvPtr, AdoptsReleasesAndResetsInTheRightOrder) {
    Probe a, b;
    {
        TarvPtr<Probe> p;
        p.Reset();  // empty: nothing happens
        p = &a;     // adopts: no AddRef
        EXPECT_EQ(a.refs, 1);
        p = &a;     // the same pointer: nothing
        EXPECT_EQ(a.refs, 1);
        a.holder = &p;
        p = &b;     // the holder is nulled before the old one is released
        EXPECT_EQ(a.refs, 0);
        EXPECT_TRUE(a.holderEmptyAtRelease);
        b.holder = &p;
        p.Reset();
        EXPECT_EQ(b.refs, 0);
        EXPECT_TRUE(b.holderEmptyAtRelease);
        // Sets b up afresh: the link to p goes, as the pointer is about to be moved on, and the
        // count returns to 1 so that p can adopt b again.
        b.holder = nullptr;
        b.refs = 1;
        p = &b;
        TarvPtr<Probe>& self = p;
        p = std::move(self);  // self-move does nothing
        EXPECT_EQ(b.refs, 1);
        // The move hands over the pointer without touching the count and leaves p empty, so q
        // alone releases b at the end of the block.
        TarvPtr<Probe> q(std::move(p));
        EXPECT_FALSE(p);
        EXPECT_EQ(q.Get(), &b);
    }
    EXPECT_EQ(b.refs, 0);  // released once by the holder that ended with it
}

TEST(TarvPtr, QueryFromTakesTheInterfaceAndEmptiesTheSource) {
    Probe source, target;
    source.answer = &target;
    source.refs = 1;
    TarvPtr<Probe> from(&source);
    TarvPtr<ITarvSerializable> to;
    to.QueryFrom(from);
    EXPECT_FALSE(from);
    EXPECT_EQ(source.refs, 0);
    EXPECT_EQ(to.Get(), &target);
    // One reference is target's starting count; the other was added by the query and belongs to
    // the new holder.
    EXPECT_EQ(target.refs, 2);
    to.Reset();

    Probe refusing;
    TarvPtr<Probe> from2(&refusing);
    to.QueryFrom(from2);  // no answer: the holder stays null, the source is still released
    EXPECT_FALSE(to);
    EXPECT_EQ(refusing.refs, 0);
}

TEST(CLockGuard, UnlockTwiceLeavesTheSectionOnce) {
    CLock lock;
    // With this extra entry the depth is 2 inside the guard. One leave too many would bring it to
    // 0 and let the other thread in.
    plat::EnterCriticalSection(lock.Get());  // held once by hand
    {
        CLockGuard guard(lock);
        guard.Unlock();
        guard.Unlock();
    }  // and the destructor leaves nothing more
    bool otherGot = true;
    std::thread([&] { otherGot = plat::TryEnterCriticalSection(lock.Get()); }).join();
    EXPECT_FALSE(otherGot);  // still ours once
    plat::LeaveCriticalSection(lock.Get());
    std::thread([&] {
        otherGot = plat::TryEnterCriticalSection(lock.Get());
        // A critical section belongs to the thread that entered it, so this thread must leave it
        // before it ends.
        if (otherGot) {
            plat::LeaveCriticalSection(lock.Get());
        }
    }).join();
    EXPECT_TRUE(otherGot);
}

}  // namespace
