#include "tarv/platform/trace.h"

#include <gtest/gtest.h>

namespace {

constexpr plat::Guid kControl{0x5B1D0E3A, 0x2C44, 0x4F71, {0x9E, 0x10, 0x3A, 0x6B, 0x7C, 0x21, 0x90, 0x4D}};
constexpr plat::Guid kMessages{0x5B1D0E3B, 0x2C44, 0x4F71, {0x9E, 0x10, 0x3A, 0x6B, 0x7C, 0x21, 0x90, 0x4D}};

// Registration binds the provider functions at run time; a message without a
// consumer goes nowhere; a provider registers again after it unregistered.
TEST(Trace, RegistersSendsWithoutConsumerAndRegistersAgain) {
    ASSERT_TRUE(plat::TraceRegister(kControl));
    plat::TraceText(plat::kTraceLevelError, kMessages, 1, u"no consumer listens");
    plat::TraceUnregister();
    ASSERT_TRUE(plat::TraceRegister(kControl));
    plat::TraceUnregister();
    plat::TraceUnregister();  // a second unregister does nothing
}

}  // namespace
