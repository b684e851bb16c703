// The UI's built files, embedded in the executable Brotli-compressed and
// decompressed on first use.
#pragma once

#include "commands/result.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

struct EmbeddedAsset {
  const char* path;  // relative to the UI root, e.g. "index.html", "assets/app.js"
  std::size_t offset;
  std::size_t compressedSize;
  std::size_t originalSize;
  const char* mime;
};

struct AssetBundle {
  std::span<const EmbeddedAsset> assets;
  const unsigned char* blob = nullptr;  // all compressed bodies, back to back
};

// Provided by the generated embedded_assets.cpp (linked into the host binary).
AssetBundle embeddedAssetBundle();

struct LoadedAsset {
  std::shared_ptr<const Bytes> body;
  std::string mime;
};

// Finds and decompresses an asset; results are cached for the process.
class AssetStore {
 public:
  explicit AssetStore(AssetBundle bundle);
  ~AssetStore();
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;
  Result<LoadedAsset> load(std::string_view path);
  [[nodiscard]] std::size_t count() const { return bundle_.assets.size(); }

 private:
  struct Cache;
  AssetBundle bundle_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace korvane
