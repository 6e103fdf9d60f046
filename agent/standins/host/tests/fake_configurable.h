// A guest's configurable and watcher as the stand-in host's tests use it.
#pragma once

#include <vector>

#include <tarv/framework/configurable.h>
#include <tarv/framework/list.h>

namespace standin_test {

// A configurable and watcher of component 0x4055000 answering item 0x4055001.
class FakeConfigurable final : public IConfigurableImpl, public IItemConfigConcerned {
public:
    // The id handed to the base is the same one GetId returns and the tests register under.
    FakeConfigurable() : IConfigurableImpl(0x4055000) {}
    int32_t AddRef() override { return count.Increment(); }
    // Deletes the object at zero, so an instance has to come from new. The count is read into a
    // local first because the member is gone after the delete.
    int32_t Release() override {
        const int32_t left = count.Decrement();
        if (left == 0) DeletingDestructor(1);
        return left;
    }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    // Runs the destructor explicitly and frees the memory only when bit 0 of flags is set; Release
    // passes 1. The returned pointer is then just an address.
    void* DeletingDestructor(uint32_t flags) override {
        this->~FakeConfigurable();
        if (flags & 1) ::operator delete(this);
        return this;
    }
    uint32_t GetId() override { return 0x4055000; }
    TarvResult EnumerateIds(IList<uint32_t>* sink) override {
        uint32_t id = 0x4055001;
        sink->PushBack(&id);
        return 0;
    }
    TarvResult SetValue(int32_t batch, int32_t profile, uint32_t item, ITarvSerializable*) override {
        writes.push_back({batch, profile, item});
        return 0;
    }
    TarvResult EndUpdate(int32_t batch) override {
        ended.push_back(batch);
        return 0;
    }
    // Watches a different item from the one EnumerateIds answers, so a write lands in either
    // writes or changed and shows which path it took.
    TarvResult GetWatchedIds(IList<uint32_t>* sink) override {
        uint32_t id = 0x4055002;
        sink->PushBack(&id);
        return 0;
    }
    // This callback carries no batch, so 0 fills that field and both lists can share Write.
    TarvResult OnItemChanged(int32_t profile, uint32_t item, uint32_t) override {
        changed.push_back({0, profile, item});
        return 0;
    }

    struct Write {
        int32_t batch, profile;
        uint32_t item;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes, changed;
    std::vector<int32_t> ended;
    TarvRefCount count;
};

}  // namespace standin_test
