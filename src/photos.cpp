// Photo address rules run on every draw (screens resolve and look up their photos each frame) and
// on the photo jobs' threads; they only read their arguments, except the `PhotoCache` operations,
// which belong to the UI thread.
#include "photos.h"

#include <algorithm>
#include <cstring>

#include "unicode/unicode.h"

namespace sorvane {
namespace {

// A span shorter than the prefix never matches; otherwise the leading bytes are compared raw.
bool starts_with_bytes(std::span<const uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Only A to Z change; every other byte, including those of multi-byte UTF-8 characters, is copied,
// so the result has the input's length.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Looks at no more than the first 512 bytes: after re-encoding and lowering them, it skips byte
// order marks and leading white space, then accepts text opening with "<svg", or with "<?xml" and
// "<svg" later in the window. An XML file whose svg element starts past 512 bytes is not
// recognised.
bool looks_like_svg(std::span<const uint8_t> bytes) {
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), svg_sniff_bytes));
  // Decoded with replacement, so a cut multi-byte character at the 512-byte edge cannot matter.
  std::string text;
  text.reserve(head.size());
  for (size_t pos = 0; pos < head.size();) {
    const unicode::Decoded d = unicode::decode_utf8(head, pos);
    pos += d.length;
    unicode::append_utf8(text, d.code);
  }
  text = ascii_lower(text);
  std::string_view rest = text;
  static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  while (rest.starts_with(byte_order_mark)) rest.remove_prefix(byte_order_mark.size());
  while (!rest.empty()) {
    const unicode::Decoded d = unicode::decode_utf8(rest, 0);
    if (!unicode::is_white_space(d.code)) break;
    rest.remove_prefix(d.length);
  }
  if (rest.starts_with("<svg")) return true;
  return rest.starts_with("<?xml") && rest.find("<svg") != std::string_view::npos;
}

// Parameters after the first semicolon are dropped and the rest is trimmed and lowered: "
// Image/JPEG ; charset=x" gives "image/jpeg", hence jpeg. Without a semicolon the whole text is
// kept.
std::optional<vexa::ImageFormat> format_of_content_type(std::string_view content_type) {
  const size_t semicolon = content_type.find(';');
  const std::string type = ascii_lower(unicode::trim_white_space(content_type.substr(0, semicolon)));
  struct Entry {
    std::string_view type;
    vexa::ImageFormat format;
  };
  static constexpr Entry table[] = {
      {"image/png", vexa::ImageFormat::png},   {"image/jpeg", vexa::ImageFormat::jpeg},
      {"image/jpg", vexa::ImageFormat::jpeg},  {"image/webp", vexa::ImageFormat::webp},
      {"image/gif", vexa::ImageFormat::gif},   {"image/svg+xml", vexa::ImageFormat::svg},
      {"image/bmp", vexa::ImageFormat::bmp},   {"image/tiff", vexa::ImageFormat::tiff},
      {"image/tif", vexa::ImageFormat::tiff},  {"image/ico", vexa::ImageFormat::ico},
      {"image/x-portable-anymap", vexa::ImageFormat::pnm},
  };
  for (const Entry& e : table) {
    if (e.type == type) return e.format;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_photo_url(std::string_view server, std::string_view path) {
  path = unicode::trim_white_space(path);
  if (path.empty()) return std::nullopt;
  if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
  if (path.starts_with("//")) {
    const std::string_view scheme = server.starts_with("http://") ? "http" : "https";
    std::string out(scheme);
    out += "://";
    out += path.substr(2);
    return out;
  }
  std::string_view base = unicode::trim_white_space(server);
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out(base);
  out += '/';
  out += path;
  return out;
}

// Signatures are tried before the content type, so a wrong content type never overrides bytes that
// identify themselves; it decides only when no signature matches.
std::optional<vexa::ImageFormat> detect_photo_format(std::span<const uint8_t> bytes,
                                               std::optional<std::string_view> content_type) {
  // FF D8 FF, the start marker and the next marker's first byte; the start marker may follow any
  // number of fill bytes 0xFF, as the decoder reads it.
  if (!bytes.empty() && bytes[0] == 0xFF) {
    const auto fill_end = std::find_if(bytes.begin() + 1, bytes.end(), [](uint8_t b) { return b != 0xFF; });
    // Example: FF FF D8 FF skips one fill byte and is JPEG; the size check keeps both reads within
    // the span.
    if (bytes.end() - fill_end >= 2 && fill_end[0] == 0xD8 && fill_end[1] == 0xFF) return vexa::ImageFormat::jpeg;
  }
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n")) return vexa::ImageFormat::png;
  if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return vexa::ImageFormat::webp;
  }
  if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a")) return vexa::ImageFormat::gif;
  // A BMP's file header: the decoder takes one whatever its content type says.
  if (starts_with_bytes(bytes, "BM")) return vexa::ImageFormat::bmp;
  if (looks_like_svg(bytes)) return vexa::ImageFormat::svg;
  if (!content_type) return std::nullopt;
  return format_of_content_type(*content_type);
}

// The format is detected while the vector is still held here; only then are the bytes moved into
// the image.
std::optional<PhotoImage> decode_photo(std::vector<uint8_t> bytes, std::optional<std::string_view> content_type) {
  const std::optional<vexa::ImageFormat> format = detect_photo_format(bytes, content_type);
  if (!format) return std::nullopt;
  return vexa::Image::from_bytes(*format, std::move(bytes));
}

std::string_view bare_photo_url(std::string_view address) { return address.substr(0, address.find('?')); }

// An exact match comes first. A queried address finds only itself; a bare one is followed through
// latest_by_bare_url: after "a.jpg?v=2" is stored, get("a.jpg") returns its image, while
// get("a.jpg?v=1") returns nothing.
std::optional<PhotoImage> PhotoCache::get(std::string_view address) const {
  const std::string key(address);
  if (const auto it = images.find(key); it != images.end()) return it->second;
  if (address.find('?') != std::string_view::npos) return std::nullopt;
  const auto latest = latest_by_bare_url.find(key);
  if (latest == latest_by_bare_url.end()) return std::nullopt;
  if (const auto it = images.find(latest->second); it != images.end()) return it->second;
  return std::nullopt;
}

void PhotoCache::insert(const std::string& address, PhotoImage image) { images[address] = std::move(image); }

// Images are untouched, and the latest record is dropped only while it still points at this
// address, so a newer queried form keeps its record.
void PhotoCache::forget(const std::string& address) {
  requested.erase(address);
  const auto latest = latest_by_bare_url.find(std::string(bare_photo_url(address)));
  if (latest != latest_by_bare_url.end() && latest->second == address) latest_by_bare_url.erase(latest);
}

// Example: the first call for "a.jpg?v=2" records it and maps "a.jpg" to it; later calls for
// "a.jpg" or "a.jpg?v=2" then say no. A bare address maps to itself.
bool photo_needs_fetch(PhotoCache& cache, const std::string& address) {
  if (cache.images.contains(address)) return false;
  if (address.find('?') == std::string::npos && cache.latest_by_bare_url.contains(address)) return false;
  if (!cache.requested.insert(address).second) return false;
  cache.latest_by_bare_url[std::string(bare_photo_url(address))] = address;
  return true;
}

std::optional<std::string> photo_url_to_fetch(std::string_view server, PhotoCache& cache,
                                              const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::optional<std::string> address = resolve_photo_url(server, *path);
  if (!address || !photo_needs_fetch(cache, *address)) return std::nullopt;
  return address;
}

// `position` moves past every path looked at, null ones and those not needing a fetch included, so
// the caller resumes where this stopped; each returned address is already marked as requested.
std::optional<std::string> next_photo_to_fetch(std::string_view server, PhotoCache& cache,
                                               std::span<const std::optional<std::string>* const> paths,
                                               size_t& position) {
  while (position < paths.size()) {
    const std::optional<std::string>* path = paths[position++];
    if (!path) continue;
    if (std::optional<std::string> address = photo_url_to_fetch(server, cache, *path)) return address;
  }
  return std::nullopt;
}

}  // namespace sorvane
