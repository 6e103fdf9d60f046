// SHA-1 throughput beside libcrypto's, and the cost of one code check.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tarv/sim/thread.h>
#include <tarv/sim/trace.h>

#include "../tests/fake_config.h"
#include "global_settings.h"
#include "one_time_codes.h"
#include "counted_allocations.h"
#include "serializable_list_int.h"
#include "system_constants.h"


namespace {

using ctrlcfg::ByteString;

uint64_t Allocations() { return CountedAllocations(); }

// Counter "allocs/op": the allocations of the timed loop per iteration.
void ReportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/op"] = benchmark::Counter(double(Allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

const ByteString& Buffer() {
    static const ByteString buffer = [] {
        ByteString b(64 * 1024);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = uint8_t(i * 131 + 7);
        }
        return b;
    }();
    return buffer;
}

void BM_Sha1(benchmark::State& state) {
    const ByteString& b = Buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ctrlcfg::Sha1(b));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Sha1);

void BM_Sha1Libcrypto(benchmark::State& state) {
    const ByteString& b = Buffer();
    unsigned char digest[20];
    for (auto _ : state) {
        EVP_Digest(b.data(), b.size(), digest, nullptr, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Sha1Libcrypto);

// Both in one run, alternating, so the ratio is not skewed by the machine's
// load moving between two benchmarks. Counter "ratio/libcrypto": this
// module's time per buffer over libcrypto's (the goal: at most 1.25, that is
// at least 0.8 times libcrypto's throughput).
void BM_Sha1Ratio(benchmark::State& state) {
    const ByteString& b = Buffer();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    unsigned char digest[20];
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(ctrlcfg::Sha1(b));
        auto t1 = Clock::now();
        EVP_Digest(b.data(), b.size(), digest, nullptr, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(digest);
        auto t2 = Clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["ratio/libcrypto"] =
        theirs.count() > 0 ? double(ours.count()) / double(theirs.count()) : 0.0;
    state.counters["ours_MBps"] = benchmark::Counter(
        double(state.iterations()) * double(b.size()) / 1e6 /
        std::chrono::duration<double>(ours).count());
}
BENCHMARK(BM_Sha1Ratio);

// One check as the settings make it: decode the stored secret, then the
// local window (three codes). A refused code is the dearer case: with the
// second clock it is two windows.
void BM_CodeCheckOneClock(benchmark::State& state) {
    const uint64_t before = Allocations();
    for (auto _ : state) {
        ByteString key = ctrlcfg::Base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
        benchmark::DoNotOptimize(ctrlcfg::MatchesTotpWindow(key, 123456, 1700000000));
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_CodeCheckOneClock);

void BM_CodeCheckBothClocksRefused(benchmark::State& state) {
    const uint64_t before = Allocations();
    for (auto _ : state) {
        ByteString key = ctrlcfg::Base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
        const ctrlcfg::HmacSha1Key mac(key);
        bool ok = ctrlcfg::FindTotpStep(mac, 123456, 1700000000, nullptr) ||
                  ctrlcfg::FindTotpStep(mac, 123456, 1600000000, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_CodeCheckBothClocksRefused);

// The whole check as a host's write of item 0x400907F reaches the global
// settings: the throttle, the code's conversion, the secret's read from the
// store, its decoding and both clocks' windows (a refused code, the dearest
// case). Every check fails, so the simulated tick clock moves on by the
// longest delay before each: the throttle is consulted but never locks (the
// clock's own cost is counted in).
void BM_SettingsCodeCheck(benchmark::State& state) {
    ctrlcfg::RegisterModuleTypes();
    ctrlcfg::testing::FakeStore store;
    ctrlcfg::testing::FakeTransport transport;
    store.logCalls = false;
    transport.logCalls = false;
    store.PutValue(0, ctrlcfg::item::kCodeSecret,
                   std::u16string(u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    TarvInterfaceInPlace<CSimpleSerializable<int64_t>> reference{int64_t(1600000000)};
    transport.answers[ctrlcfg::item::kReferenceByWallClock].results = {{0, &reference}};
    auto* global = ctrlcfg::CXAVOModCtrlCfgGlobal::Create(&store, &transport);
    TarvInterfaceInPlace<CSimpleSerializable<uint32_t>> code{123456u};
    TarvResult result = 0;
    const uint64_t before = Allocations();
    for (auto _ : state) {
        sim::AdvanceClock(ctrlcfg::CheckThrottle::kLongestDelayMs);
        result = global->SetValue(0, 0, ctrlcfg::item::kCheckCode, &code);
        benchmark::DoNotOptimize(result);
    }
    ReportAllocations(state, before);
    if (result != TARV_E_REJECTED) {
        state.SkipWithError("the check did not run to its refusal");
    }
    global->Release();
    store.Clear();
}
BENCHMARK(BM_SettingsCodeCheck);

}  // namespace

// libcrypto reads OPENSSL_ia32cap once, as it is loaded, before main runs:
// the mask must be in the environment the process starts with, so the
// program sets it and starts itself again. The SHA extension is masked, so
// libcrypto hashes on the path of a machine without it.
int main(int argc, char** argv) {
    constexpr const char* kCapability = "OPENSSL_ia32cap";
    constexpr const char* kMaskShaExtension = ":~0x20000000";  // CPUID.7 EBX bit 29
    if (std::getenv(kCapability) == nullptr) {
        ::setenv(kCapability, kMaskShaExtension, 1);
        ::execv("/proc/self/exe", argv);
        std::fprintf(stderr, "cannot start again with %s set: libcrypto's own choice stands\n",
                     kCapability);
        ::unsetenv(kCapability);
    }
    const char* capability = std::getenv(kCapability);
    const std::string said =
        capability == nullptr ? std::string("unmasked (libcrypto's own choice)")
        : std::string(capability) == kMaskShaExtension
            ? std::string(kCapability) + "=" + capability + " (SHA extension masked)"
            : std::string(kCapability) + "=" + capability + " (as the caller set it)";
    // No trace consumer, as a machine normally runs: the simulated port
    // would otherwise keep every message of every iteration.
    sim::DisableTrace();
    benchmark::AddCustomContext("libcrypto", said);
    std::printf("libcrypto: %s\n", said.c_str());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
