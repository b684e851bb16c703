/*
 * Looks up embedded files by exact path, decompresses a file the first time it is asked for and
 * hands out shared copies after that.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <map>
#include <mutex>

namespace korvane {

struct AssetStore::Cache {
  std::mutex mutex;
  // The transparent comparison lets load search with a string_view without building a string.
  std::map<std::string, LoadedAsset, std::less<>> loaded;
};

AssetStore::AssetStore(AssetBundle bundle) : bundle_(bundle), cache_(std::make_unique<Cache>()) {}
AssetStore::~AssetStore() = default;

Result<LoadedAsset> AssetStore::load(std::string_view path) {
  // Held during decompression too, so two threads asking for the same file do not both decode it.
  std::lock_guard<std::mutex> lock(cache_->mutex);
  if (auto it = cache_->loaded.find(path); it != cache_->loaded.end()) return it->second;
  for (const auto& a : bundle_.assets) {
    if (path != a.path) continue;
    auto body = std::make_shared<Bytes>(a.originalSize);
    // Holds the buffer's capacity going in and the bytes written coming out; a short result counts
    // as damage.
    std::size_t decoded = a.originalSize;
    if (BrotliDecoderDecompress(a.compressedSize, bundle_.blob + a.offset, &decoded,
                                body->data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != a.originalSize)
      return fail("embedded asset " + std::string(path) + " is damaged");
    LoadedAsset out{std::move(body), a.mime};
    // The cached entry and the returned one share one body. Failures are not cached.
    cache_->loaded.emplace(std::string(path), out);
    return out;
  }
  return fail("not found");
}

}  // namespace korvane
