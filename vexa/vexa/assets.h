// Assets: the application's source of bundled files (icons), asked by path from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/error.h"

namespace vexa {

// Bytes of an asset: borrowed from constant memory (no copy) or shared.
struct AssetBytes {
  std::span<const uint8_t> data;
  std::shared_ptr<const std::vector<uint8_t>> owned;

  static AssetBytes borrowed(std::span<const uint8_t> bytes) { return {bytes, nullptr}; }
  static AssetBytes shared(std::vector<uint8_t> bytes) {
    auto v = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return {std::span<const uint8_t>(*v), v};
  }
  std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The asset's bytes, none when there is no such asset, or an error. Callable from any thread.
  virtual Result<std::optional<AssetBytes>> load(std::string_view path) const = 0;
  // Paths that begin with `prefix`.
  virtual Result<std::vector<std::string>> list(std::string_view prefix) const = 0;
};

// The app's registered source (none: every path is missing).
class Assets {
 public:
  void set_source(std::shared_ptr<AssetSource> source);
  std::shared_ptr<AssetSource> source() const;
  Result<std::optional<AssetBytes>> load(std::string_view path) const;
  Result<std::vector<std::string>> list(std::string_view prefix) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AssetSource> source_;
};

}  // namespace vexa
