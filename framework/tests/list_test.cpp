/*
 * Exercises the linked lists through their iterators and counts heap allocations to show when
 * storage inside the list object is used. A UList has one node and one iterator in place; further
 * ones come from the heap. Iterators belong to the caller and must be released, which also frees
 * the in-place one for the next use. The later tests cover what happens to references on interface
 * objects, including when a node can't be allocated.
 */
#include <gtest/gtest.h>

#include <tarv/framework/config.h>
#include <tarv/framework/list.h>

#include "counting_allocator.h"

namespace {

using UList = Tarv::ListInPlace<uint32_t, 1>;

// Releases its iterator before returning, so a walk leaves the in-place iterator free for the
// caller's next steps.
std::vector<uint32_t> Walk(UList& l) {
    std::vector<uint32_t> out;
    auto* it = l.Begin();
    for (; !it->IsEnd(); it->Next()) {
        out.push_back(*it->Get());
    }
    it->Release();
    return out;
}

TEST(ResultList, BeginOnEmptyIsAtTheEnd) {
    UList l;
    auto* it = l.Begin();
    ASSERT_NE(it, nullptr);
    EXPECT_TRUE(it->IsEnd());
    it->Release();
    EXPECT_FALSE(l.InPlaceIteratorClaimed());
}

TEST(ResultList, SecondIteratorComesFromTheHeapAndInPlaceOneIsFreedAgain) {
    UList l;
    const uint32_t v = 1;
    l.PushBack(&v);
    testalloc::Scope s;
    auto* first = l.Begin();
    EXPECT_EQ(s.Allocations(), 0u);
    EXPECT_TRUE(l.InPlaceIteratorClaimed());
    auto* second = l.Begin();
    EXPECT_EQ(s.Allocations(), 1u);
    EXPECT_NE(first, second);
    // The clone stands on the same node but is an iterator of its own, so it needs its own
    // Release.
    auto* clone = first->Clone();
    EXPECT_EQ(*clone->Get(), 1u);
    clone->Release();
    second->Release();
    first->Release();
    EXPECT_FALSE(l.InPlaceIteratorClaimed());
}

TEST(ResultList, InPlaceNodeIsUsedFirstAndReused) {
    UList l;
    const uint32_t a = 1, b = 2, c = 3;
    testalloc::Scope s;
    l.PushBack(&a);
    EXPECT_EQ(s.Allocations(), 0u);
    EXPECT_TRUE(l.InPlaceNodeClaimed());
    l.PushBack(&b);
    EXPECT_EQ(s.Allocations(), 1u);
    l.PopFront();  // the in-place node goes
    EXPECT_FALSE(l.InPlaceNodeClaimed());
    l.PushBack(&c);
    EXPECT_EQ(s.Allocations(), 1u);  // reused, nothing new
    EXPECT_TRUE(l.InPlaceNodeClaimed());
    // The value 3 now sits in the reused in-place node, yet it comes last: order follows the
    // links, not where nodes are stored.
    EXPECT_EQ(Walk(l), (std::vector<uint32_t>{2, 3}));
    l.PushFront(&a);
    EXPECT_EQ(Walk(l), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(*l.Front(), 1u);
    EXPECT_EQ(*l.Back(), 3u);
    l.PopBack();
    EXPECT_EQ(Walk(l), (std::vector<uint32_t>{1, 2}));
    auto* last = l.Last();
    EXPECT_EQ(*last->Get(), 2u);
    last->Prev();
    EXPECT_EQ(*last->Get(), 1u);
    last->Release();
}

TEST(ResultList, EraseRelinksAndTheOnlyNodeLeavesAnEmptyList) {
    UList l;
    const uint32_t v[] = {1, 2, 3};
    for (const uint32_t& x : v) {
        l.PushBack(&x);
    }
    auto* it = l.Begin();
    it->Next();
    // Erase answers an iterator on the node after the erased one, so the old pointer is replaced
    // by the result.
    it = l.Erase(it);  // the middle one
    EXPECT_EQ(*it->Get(), 3u);
    it->Release();
    EXPECT_EQ(Walk(l), (std::vector<uint32_t>{1, 3}));
    l.Clear();
    l.PushBack(&v[0]);
    // The iterator from Begin goes into Erase and only the returned one is released. The last
    // check of this test shows that no iterator stays claimed.
    it = l.Erase(l.Begin());
    EXPECT_TRUE(it->IsEnd());
    it->Release();
    EXPECT_EQ(l.GetCount(), 0u);
    // Both ends answer null on an empty list, so a caller must test before reading through them.
    EXPECT_EQ(l.Front(), nullptr);
    EXPECT_EQ(l.Back(), nullptr);
    EXPECT_FALSE(l.InPlaceIteratorClaimed());
}

struct Counted final : ITarvInterface {
    int32_t refs = 1;
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
};

TEST(InterfaceList, NodesHoldOneReferenceAndNullIsAllowed) {
    Counted a, b;
    Tarv::List<ITarvInterface*> l;
    ITarvInterface* pa = &a;
    ITarvInterface* pb = &b;
    ITarvInterface* none = nullptr;
    l.PushBack(&pa);
    // A null element gets a node and is counted like the others, but there is no object whose
    // count could change.
    l.PushBack(&none);
    l.PushBack(&pb);
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(b.refs, 2);
    EXPECT_EQ(l.GetCount(), 3u);
    l.Clear();
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
    l.PushBack(&pa);
    auto* it = l.Begin();
    it = l.Erase(it);
    it->Release();
    EXPECT_EQ(a.refs, 1);
}

TEST(InterfaceList, NodeThatCannotBeHadLeavesTheCallersReference) {
    Counted a, b;
    Tarv::List<ITarvInterface*> l;
    ITarvInterface* pa = &a;
    ITarvInterface* pb = &b;
    l.PushBack(&pa);  // in place
    // Makes the next allocation fail. The call with 0 turns this off again before the checks run.
    testalloc::FailNth(1);
    EXPECT_NO_THROW(l.PushBack(&pb));  // needs the heap, which fails
    testalloc::FailNth(0);
    EXPECT_EQ(l.GetCount(), 1u);
    EXPECT_EQ(b.refs, 1);  // the list took none, so it gives none back
    l.Clear();
    EXPECT_EQ(a.refs, 1);
}

struct Result final : IConfigResult {
    int32_t refs = 1;
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
};

// A list of plain pointers is handed the caller's own reference instead of adding one. If no node
// can be had, the list has to release the element itself, or that reference would leak: r2 goes
// from 1 to 0, while the stored r1 stays at 1.
TEST(ResultList, NodeThatCannotBeHadReleasesTheHandedOverResultAndThrowsNothing) {
    Tarv::ListInPlace<IConfigResult*, 1> l;
    Result r1, r2;
    IConfigResult* p1 = &r1;
    IConfigResult* p2 = &r2;
    l.PushBack(&p1);  // in place
    testalloc::FailNth(1);
    l.PushBack(&p2);  // needs the heap, which fails
    testalloc::FailNth(0);
    EXPECT_EQ(l.GetCount(), 1u);
    EXPECT_EQ(r1.refs, 1);  // plain pointers: the list takes no reference
    EXPECT_EQ(r2.refs, 0);  // the dropped one was released
}

}  // namespace
