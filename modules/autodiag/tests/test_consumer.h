// A consumer of one notification id that a test registers with the host,
// as another module would: it counts what it is handed.
#pragma once

#include <atomic>
#include <cstdint>

#include <tarv/agent/notification.h>
#include <tarv/framework/interface.h>

namespace autodiag_test {

class TestConsumer final : public INotificationConsumer {
public:
    explicit TestConsumer(uint32_t consumed) : consumed_(consumed) {}
    int32_t AddRef() override { return count.Increment(); }
    int32_t Release() override { return count.Decrement(); }  // lives with the test
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    uint32_t GetId() override { return 0x4055000; }
    TarvResult GetConsumedIds(IList<uint32_t>* sink) override {
        uint32_t id = consumed_;
        sink->PushBack(&id);
        return 0;
    }
    TarvResult Reserved5(uint32_t, uint32_t) override { return 0; }
    TarvResult GetFieldNames(uint32_t, IList<const char16_t*>*) override { return 0; }
    TarvResult OnNotification(INotification*) override {
        ++received;
        return 0;
    }

    TarvRefCount count;
    std::atomic<int> received{0};

private:
    const uint32_t consumed_;
};

}  // namespace autodiag_test
