// The module's own flags as the configuration binding reads them from the
// host's configurable: each from its own item, and a read that yields no
// value of the flag's type leaves the flag as it was.
#include <gtest/gtest.h>

#include <functional>

#include <tarv/framework/values.h>
#include <tarv/standins/service_host.h>

#include "guest.h"

namespace autodiag {
namespace {

constexpr uint32_t kDelayedSent = 0x400B002;
constexpr uint32_t kSecurityCenter = 0x400B003;
constexpr uint32_t kFirewallAtBoot = 0x400B005;

// One way an item can be stored; null leaves it absent.
using Stored = std::function<ITarvSerializable*()>;
Stored Bool(bool v) {
    return [v] { return new CSimpleSerializable<bool>(v); };
}
Stored Number(uint32_t v) {
    return [v] { return new CSimpleSerializable<uint32_t>(v); };
}
Stored Text(const char16_t* v) {
    return [v] { return new CSimpleSerializable<std::u16string>(std::u16string(v)); };
}
const Stored kAbsent;

void Put(standin::ServiceHost& host, uint32_t item, const Stored& stored) {
    host.PutValue(0, item, stored ? stored() : nullptr);
}

struct Flags {
    bool securityCenter;
    bool firewallAtBoot;
};

Flags Bound(CXAVOModDovaz* guest) {
    return {guest->SecurityCenterIntegration(), guest->FirewallControlAtBoot()};
}

TEST(BindingFlags, EachFlagComesFromItsOwnItem) {
    struct Case {
        const char* what;
        Stored delayedSent, securityCenter, firewallAtBoot;
        Flags expected;
    };
    const Case cases[] = {
        {"both as bool", Bool(false), Bool(false), Bool(false), {false, false}},
        {"both of another type: creation values", Bool(false), Number(0), Text(u"no"),
         {true, true}},
        {"the second of another type keeps its own", Bool(false), Bool(false), Number(0),
         {false, true}},
        {"the first of another type, the item before it true", Bool(true), Text(u""),
         Bool(false), {true, false}},
        {"absent: creation values", Bool(false), kAbsent, kAbsent, {true, true}},
        {"no delayed item", kAbsent, Bool(false), Number(1), {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin::ServiceHost host;
        Put(host, kDelayedSent, c.delayedSent);
        Put(host, kSecurityCenter, c.securityCenter);
        Put(host, kFirewallAtBoot, c.firewallAtBoot);
        CXAVOModDovaz* guest = CXAVOModDovaz::Create();
        ASSERT_NE(guest, nullptr);
        EXPECT_TRUE(guest->Initialize(host.Host()));
        const Flags got = Bound(guest);
        EXPECT_EQ(got.securityCenter, c.expected.securityCenter);
        EXPECT_EQ(got.firewallAtBoot, c.expected.firewallAtBoot);
        guest->Uninitialize();
        EXPECT_EQ(guest->Release(), 0);
        host.ClearValues();
    }
}

// A later binding whose read yields nothing of the flag's type leaves the
// value the earlier one read.
TEST(BindingFlags, AReadOfAnotherTypeKeepsThePreviousValue) {
    standin::ServiceHost host;
    Put(host, kDelayedSent, Bool(true));
    Put(host, kSecurityCenter, Bool(false));
    Put(host, kFirewallAtBoot, Bool(false));
    CXAVOModDovaz* guest = CXAVOModDovaz::Create();
    ASSERT_NE(guest, nullptr);
    ASSERT_TRUE(guest->Initialize(host.Host()));
    ASSERT_FALSE(Bound(guest).securityCenter);
    guest->Uninitialize();
    Put(host, kSecurityCenter, Number(1));
    Put(host, kFirewallAtBoot, Text(u"true"));
    ASSERT_TRUE(guest->Initialize(host.Host()));
    EXPECT_FALSE(Bound(guest).securityCenter);
    EXPECT_FALSE(Bound(guest).firewallAtBoot);
    guest->Uninitialize();
    EXPECT_EQ(guest->Release(), 0);
    host.ClearValues();
}

}  // namespace
}  // namespace autodiag
