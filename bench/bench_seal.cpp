// The record manager's batch seal check: first_broken_seal_by on one batch of
// 2048 stored user records (350 bytes each, laid one after another as a
// whole-file walk reads them), each way this processor has. By default every
// way runs 9 repetitions in random interleaved order within the one run, and
// the report gives each way's median with its min and max.
//
//   bench_seal [benchmark flags]   later flags override the defaults
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "recman/checksum.h"

namespace {

constexpr std::size_t kRecordLength = 350;
constexpr int kBatch = 2048;

// The batch: sealed records at positions 1..kBatch, filled with bytes that
// differ from record to record.
struct Batch {
    std::vector<uint8_t> bytes;
    std::vector<SealInput> seals;
    Batch() : bytes(kBatch * (kRecordLength + kSealSize)), seals(kBatch) {
        for (int i = 0; i < kBatch; ++i) {
            uint8_t* stored = bytes.data() + static_cast<std::size_t>(i) * (kRecordLength + kSealSize);
            for (std::size_t b = 0; b < kRecordLength; ++b) {
                stored[b] = static_cast<uint8_t>(b * 31 + static_cast<std::size_t>(i) * 7);
            }
            seal_record(stored, kRecordLength, i + 1, 1);
            seals[static_cast<std::size_t>(i)] = {stored, kRecordLength, i + 1};
        }
    }
};

void BM_SealBatch(benchmark::State& state) {
    static const Batch batch;
    SealWay way = static_cast<SealWay>(state.range(0));
    if (!seal_way_available(way)) {
        state.SkipWithError("this processor lacks the way");
        return;
    }
    for (auto _ : state) {
        int broken = first_broken_seal_by(way, batch.seals.data(), kBatch);
        benchmark::DoNotOptimize(broken);
        if (broken != kBatch) {
            state.SkipWithError("a seal did not match");
            return;
        }
    }
    // The bytes each checksum covers: the record, its counter, its position.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch *
                            static_cast<int64_t>(kRecordLength + 16));
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

BENCHMARK(BM_SealBatch)
    ->ArgName("way")
    ->Arg(static_cast<int>(SealWay::kTable))
    ->Arg(static_cast<int>(SealWay::kInstruction))
    ->Arg(static_cast<int>(SealWay::kFolding))
    ->Unit(benchmark::kNanosecond)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> defaults = {"--benchmark_repetitions=9",
                                         "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_report_aggregates_only=true",
                                         "--benchmark_min_time=0.2"};
    std::vector<char*> args = {argv[0]};
    for (std::string& flag : defaults) args.push_back(flag.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
