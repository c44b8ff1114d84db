#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/output_classifier.h"

namespace kuvo {
namespace {

constexpr std::size_t kBurstBytes = 65'536;
constexpr std::size_t kChunkBytes = 4'096;
constexpr std::array<std::string_view, 3> kTunRefusals = {"access is denied", "Access is denied",
                                                          "permission denied"};

// The most a refresh reads: 64 KiB of ordinary log lines in 4 KiB chunks, each chunk classified
// on the whole 16 KiB tail, where no rule matches and every search runs to the end.
void BM_ClassifyBurst(benchmark::State& state) {
  std::string burst;
  for (int line = 0; burst.size() < kBurstBytes; ++line) {
    burst += "INFO[" + std::to_string(line % 10'000) +
             "] outbound/vless[proxy]: outbound connection to 203.0.113.7:443\n";
  }
  burst.resize(kBurstBytes);
  bridge::OutputClassifier classifier(kTunRefusals);
  for (auto _ : state) {
    classifier.reset(9090);
    for (std::size_t offset = 0; offset < burst.size(); offset += kChunkBytes) {
      classifier.append(std::string_view(burst).substr(offset, kChunkBytes));
    }
    benchmark::DoNotOptimize(classifier.errorSummary());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBurstBytes);
}
BENCHMARK(BM_ClassifyBurst);

// Baseline: one search for "FATAL" over each chunk's 16 KiB tail, the least a classifier that
// rereads its tail can do.
void BM_BaselineSearchTails(benchmark::State& state) {
  std::string burst;
  for (int line = 0; burst.size() < kBurstBytes; ++line) {
    burst += "INFO[" + std::to_string(line % 10'000) +
             "] outbound/vless[proxy]: outbound connection to 203.0.113.7:443\n";
  }
  burst.resize(kBurstBytes);
  constexpr std::size_t kTailBytes = 16'384;
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::size_t end = kChunkBytes; end <= burst.size(); end += kChunkBytes) {
      const std::size_t begin = end > kTailBytes ? end - kTailBytes : 0;
      found += std::string_view(burst).substr(begin, end - begin).find("FATAL");
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBurstBytes);
}
BENCHMARK(BM_BaselineSearchTails);

}  // namespace
}  // namespace kuvo
