// The periphery's costs: one request and its reply through the real module's
// message entry (bytes of request and reply per second, and the module's
// allocations, through BIRQGP), beside the same envelope work done by the
// host alone; and one report-file write (the text built, written beside and
// moved over), beside writing the same bytes straight into the file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include <tarv/agent/guest.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/owners.h>
#include <tarv/sim/trace.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>
#include <tarv/standins/utf.h>

#include "report_file.h"
#include "started_module.h"
#include "report_text.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> GetItemInfoRequest() {
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const std::u16string name = u"class CMsgModDovazGetItemInfo *";
    u32(0x400B000);
    for (int i = 0; i < 8; ++i) b.push_back(0);
    u32(static_cast<uint32_t>(4 + 2 * (name.size() + 1) + 8));
    u32(static_cast<uint32_t>(name.size() + 1));
    for (char16_t c : name) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
    b.insert(b.end(), {0, 0});
    u32(5);
    u32(0);
    return b;
}

// Item 5 stored by the first cycle: the request is answered from the store.
using Started = StartedModule;

Started& Module() {
    TarvRegisterFrameworkTypes();  // the benchmark's own envelopes
    static Started started;
    return started;
}

// The host's side of a round trip: the request's envelope read from its
// bytes, and a reply's bytes written. Answers the bytes moved.
size_t HostSide(const std::vector<uint8_t>& request, ITarvMessageBase** envelope, ITarvMessageBase* reply) {
    CTarvArchive in(CTarvFactory::GetInstance());
    in.Write(request.data(), 1, static_cast<uint32_t>(request.size()));
    in.BeginRead();
    ITarvSerializable* made = CTarvMessageBase::CreateInstance();
    made->Deserialize(&in);
    *envelope = static_cast<CTarvMessageBase*>(made);
    if (reply == nullptr) return request.size();
    CTarvArchive out(CTarvFactory::GetInstance());
    reply->Serialize(&out);
    benchmark::DoNotOptimize(out.Data());
    return request.size() + out.GetLength();
}

// Round trips through the module, timed beside the host's side alone.
// Counters: bytes/s of request and reply, the module's allocations, and
// "ratio/host-side": a round trip's time over the host's envelope work.
void BM_RequestRoundTrip(benchmark::State& state) {
    Started& m = Module();
    const std::vector<uint8_t> request = GetItemInfoRequest();
    Clock::duration trip{}, alone{};
    size_t bytes = 0;
    uint32_t allocations = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ITarvMessageBase* envelope = nullptr;
        HostSide(request, &envelope, nullptr);
        ITarvMessageBase* reply = nullptr;
        const uint32_t before = BIRQGP_Test_Allocations();
        m.messages->ProcessMessage(0, envelope, &reply);
        allocations += BIRQGP_Test_Allocations() - before;
        CTarvArchive out(CTarvFactory::GetInstance());
        if (reply != nullptr) {
            reply->Serialize(&out);
            bytes += request.size() + out.GetLength();
        }
        const auto t1 = Clock::now();
        ITarvMessageBase* again = nullptr;
        HostSide(request, &again, reply);
        const auto t2 = Clock::now();
        if (reply != nullptr) reply->Release();
        envelope->Release();
        again->Release();
        trip += t1 - t0;
        alone += t2 - t1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["allocs/op"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    state.counters["ratio/host-side"] = alone.count() > 0 ? double(trip.count()) / double(alone.count()) : 0.0;
}
BENCHMARK(BM_RequestRoundTrip);

// One report file: text built and replaced whole, beside the same bytes
// written straight into the file. Counter "ratio/plain-write".
void BM_ReportFileWrite(benchmark::State& state) {
    autodiag::ReportContent content;
    content.productName = u"Vorna Endpoint Security";
    content.productVersion = u"7.4.1";
    content.errorIds[1] = 1;
    content.errorIds[11] = 48;
    const std::u16string path = u"C:\\ProgramData\\ProductDiagnostic.json";
    plat::CreateDirectoryW(u"C:\\ProgramData");
    Clock::duration replaced{}, plain{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string text = autodiag::ReportText(content);
        benchmark::DoNotOptimize(autodiag::ReplaceFileWhole(path, text));
        const auto t1 = Clock::now();
        {
            plat::ScopedHandle file(plat::CreateFileW(path.c_str(), plat::kGenericWrite, 0, plat::kCreateAlways, 0));
            uint32_t n = 0;
            plat::WriteFile(file.get(), text.data(), static_cast<uint32_t>(text.size()), &n);
        }
        const auto t2 = Clock::now();
        replaced += t1 - t0;
        plain += t2 - t1;
    }
    state.counters["ratio/plain-write"] = plain.count() > 0 ? double(replaced.count()) / double(plain.count()) : 0.0;
}
BENCHMARK(BM_ReportFileWrite);

}  // namespace

BENCHMARK_MAIN();
