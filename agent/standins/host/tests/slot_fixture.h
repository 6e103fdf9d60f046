// The stand-in host driven by slot number, as a guest built by another
// compiler calls it; every test ends with the host balanced.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarv/standins/service_host.h>
#include <tarv/standins/slot_call.h>

namespace standin_test {

using tarv_test::Slot;
using Calls = std::vector<std::string>;

// The stand-in's objects answer their own interface only, with themselves.
inline bool Is(void* object, const TarvIid& iid) {
    if (object == nullptr) return false;
    auto* counted = static_cast<ITarvInterface*>(object);
    void* out = nullptr;
    if (counted->QueryInterface(iid, &out) != 0) return false;
    counted->Release();
    return out == object;
}

class HostSlots : public ::testing::Test {
protected:
    void TearDown() override {
        host.ClearValues();
        EXPECT_EQ(host.Unbalanced(), Calls());
    }
    // The host's calls since the last Take.
    Calls Take() {
        Calls calls = host.Calls();
        host.ClearCalls();
        return calls;
    }
    // A counted service of the host, asked by QueryInterface (slot 2).
    void* Queried(const TarvIid& iid) {
        void* out = nullptr;
        EXPECT_EQ((Slot<TarvResult, TarvIid, void**>(host.Host(), 2, iid, &out)), 0);
        host.ClearCalls();
        return out;
    }
    // A counted service of the host, asked by GetService (slot 3).
    void* Service(uint32_t component, const TarvIid& iid) {
        void* out = nullptr;
        EXPECT_EQ((Slot<TarvResult, uint32_t, TarvIid, void**>(host.Host(), 3, component, iid, &out)),
                  0);
        host.ClearCalls();
        return out;
    }
    static void Release(void* counted) { Slot<int32_t>(counted, 1); }

    standin::ServiceHost host;
};

}  // namespace standin_test
