// Photo addresses and formats: turning the server's photo paths into absolute addresses,
// recognising downloaded bytes by signature or content type, and the in-memory `PhotoCache` that
// records which addresses were fetched and which image belongs to an address. No input or output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexa/image.h"

namespace sorvane {

// The SVG text test never looks further into a photo than this.
inline constexpr size_t svg_sniff_bytes = 512;

// A photo is a framework image: its format and its bytes exactly as downloaded, shared by
// reference, decoded to pixels only when first drawn.
using PhotoImage = vexa::Image;

// The absolute address of a photo path, or nothing for a path that is blank.
std::optional<std::string> resolve_photo_url(std::string_view server, std::string_view path);

// The format of a photo by its first bytes, else by its content type; nothing when neither knows.
std::optional<vexa::ImageFormat> detect_photo_format(std::span<const uint8_t> bytes,
                                               std::optional<std::string_view> content_type);

// Wraps the bytes (moved, not copied) as an image when their format is recognised.
std::optional<PhotoImage> decode_photo(std::vector<uint8_t> bytes, std::optional<std::string_view> content_type);

// The address up to its first "?".
std::string_view bare_photo_url(std::string_view address);

class PhotoCache {
 public:
  // The image to show for an address; an address without a query also finds the image fetched
  // under its latest queried form.
  std::optional<PhotoImage> get(std::string_view address) const;
  void insert(const std::string& address, PhotoImage image);
  // Undoes the record of a download that brought no image, so it is fetched again.
  void forget(const std::string& address);

  std::unordered_map<std::string, PhotoImage> images;
  std::unordered_set<std::string> requested;
  std::unordered_map<std::string, std::string> latest_by_bare_url;
};

// Whether the address must still be downloaded; a yes also records it as requested.
bool photo_needs_fetch(PhotoCache& cache, const std::string& address);

// One step of collecting photos: the resolved address of `path` when it must be fetched.
std::optional<std::string> photo_url_to_fetch(std::string_view server, PhotoCache& cache,
                                              const std::optional<std::string>& path);

// Walks `paths` from `position` and returns the next address that `photo_url_to_fetch` keeps,
// leaving `position` just after its path; nothing once the paths are used up.
std::optional<std::string> next_photo_to_fetch(std::string_view server, PhotoCache& cache,
                                               std::span<const std::optional<std::string>* const> paths,
                                               size_t& position);

}  // namespace sorvane
