// The native half of an asset request: the request-path lookup and the decompression of the page build's
// largest script, as the URI scheme handler does it for every request.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "assets/asset_lookup.h"
#include "orvane_page_assets.h"

namespace {

std::string_view largest_script(const orvane::assets::AssetStore& store) {
  std::string_view best;
  std::size_t best_size = 0;
  for (const orvane::assets::AssetEntry& entry : store.list()) {
    if (!entry.key.ends_with(".js")) continue;
    auto bytes = store.get(entry.key);
    if (bytes && bytes->size() > best_size) {
      best_size = bytes->size();
      best = entry.key;
    }
  }
  return best;
}

void BM_LookupLargestScript(benchmark::State& state) {
  const orvane::assets::AssetStore store(orvane::assets::embedded::orvane_page_assets());
  const std::string key(largest_script(store));
  std::size_t served = 0;
  for (auto _ : state) {
    auto asset = orvane::assets::lookup_asset(store, key);
    served = asset ? asset->bytes.size() : 0;
    benchmark::DoNotOptimize(asset);
  }
  state.SetLabel(key + " (" + std::to_string(served) + " bytes)");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * served));
}
BENCHMARK(BM_LookupLargestScript)->Unit(benchmark::kMicrosecond);

void BM_LookupRouteShell(benchmark::State& state) {
  const orvane::assets::AssetStore store(orvane::assets::embedded::orvane_page_assets());
  for (auto _ : state) benchmark::DoNotOptimize(orvane::assets::lookup_asset(store, "/settings/update"));
}
BENCHMARK(BM_LookupRouteShell)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
