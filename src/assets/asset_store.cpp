// The asset store: exact-key lookup in the generated table and per-request brotli decompression.
#include "assets/asset_store.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace orvane::assets {
namespace {

constexpr std::size_t window_size = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_stream(std::span<const std::uint8_t> stream) {
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, window_size> window;
  std::size_t consumed = 0;
  while (true) {
    // The whole rest of the stream at once: when the decoder sees that the stream ends within its input,
    // it sizes its ring buffer to the content instead of the encoder's full window (megabytes per request).
    std::size_t available_in = stream.size() - consumed;
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t available_out = window.size();
    std::uint8_t* next_out = window.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    consumed = static_cast<std::size_t>(next_in - stream.data());
    out.insert(out.end(), window.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The stream ended; anything after it means this is not the one stream the table should hold.
        if (consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder has taken all it was given; with nothing left the stream was cut short.
        if (consumed == stream.size()) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
  const auto found = std::ranges::lower_bound(table_.entries, key, std::ranges::less{}, &AssetEntry::key);
  if (found == table_.entries.end() || found->key != key) return std::nullopt;
  return decompress_stream(found->stream);
}

std::vector<std::string_view> AssetStore::script_hashes(std::string_view /*page_key*/) const {
  // No page carries inline-script or style hashes of its own, so every page gets the same list.
  return {table_.script_hashes.begin(), table_.script_hashes.end()};
}

}  // namespace orvane::assets
