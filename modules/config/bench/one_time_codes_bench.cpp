// SHA-1 throughput beside libcrypto's, and the cost of one code check.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>

#include "../tests/fake_config.h"
#include "global_settings.h"
#include "one_time_codes.h"
#include "serializable_list_int.h"

namespace {

using ctrlcfg::ByteString;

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
// load moving between two benchmarks. Counter "libcrypto_over_ours": how many
// times faster libcrypto hashes than this module's SHA-1.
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
    state.counters["libcrypto_over_ours"] =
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
    for (auto _ : state) {
        ByteString key = ctrlcfg::Base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
        benchmark::DoNotOptimize(ctrlcfg::MatchesTotpWindow(key, 123456, 1700000000));
    }
}
BENCHMARK(BM_CodeCheckOneClock);

void BM_CodeCheckBothClocksRefused(benchmark::State& state) {
    for (auto _ : state) {
        ByteString key = ctrlcfg::Base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
        bool ok = ctrlcfg::MatchesTotpWindow(key, 123456, 1700000000) ||
                  ctrlcfg::MatchesTotpWindow(key, 123456, 1600000000);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_CodeCheckBothClocksRefused);

// The whole check as a host's write of item 0x400907F reaches the global
// settings: the code's conversion, the secret's read from the store, its
// decoding and both clocks' windows (a refused code, the dearest case).
void BM_SettingsCodeCheck(benchmark::State& state) {
    ctrlcfg::RegisterModuleTypes();
    ctrlcfg::testing::FakeStore store;
    ctrlcfg::testing::FakeTransport transport;
    store.PutValue(0, ctrlcfg::item::kCodeSecret,
                   std::u16string(u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    TarvInterfaceInPlace<CSimpleSerializable<int64_t>> reference{int64_t(1600000000)};
    transport.answers[ctrlcfg::item::kReferenceClock].results = {{0, &reference}};
    ctrlcfg::CXAVOModCtrlCfgGlobal* global = ctrlcfg::CXAVOModCtrlCfgGlobal::Create(&store, &transport);
    TarvInterfaceInPlace<CSimpleSerializable<uint32_t>> code{123456u};
    for (auto _ : state) {
        store.calls.clear();
        transport.calls.clear();
        benchmark::DoNotOptimize(global->SetValue(0, 0, ctrlcfg::item::kCheckCode, &code));
    }
    global->Release();
    store.Clear();
}
BENCHMARK(BM_SettingsCodeCheck);

}  // namespace

BENCHMARK_MAIN();
