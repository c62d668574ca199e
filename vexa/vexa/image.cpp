// Image ids, format sniffing and size caps. Decoding lives in image_decode.cpp.
#include "vexa/image.h"

#include <fmt/format.h>

namespace vexa {

uint64_t hash_bytes(std::span<const uint8_t> bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

Image Image::from_bytes(ImageFormat format, std::vector<uint8_t> bytes) {
  Image image;
  image.format = format;
  image.id = hash_bytes(bytes) ^ static_cast<uint64_t>(format);
  image.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return image;
}

std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> b) {
  auto starts = [&](std::initializer_list<uint8_t> sig, size_t at = 0) {
    if (b.size() < at + sig.size()) return false;
    size_t i = at;
    for (uint8_t s : sig) {
      if (b[i++] != s) return false;
    }
    return true;
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::png;
  if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::jpeg;
  if (starts({'G', 'I', 'F', '8'})) return ImageFormat::gif;
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return ImageFormat::webp;
  if (starts({'B', 'M'})) return ImageFormat::bmp;
  if (starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A})) return ImageFormat::tiff;
  if (starts({0x00, 0x00, 0x01, 0x00})) return ImageFormat::ico;
  // SVG: text whose first element is <svg>, after white space, an XML declaration, comments and a
  // document type.
  std::string_view text(reinterpret_cast<const char*>(b.data()), std::min<size_t>(b.size(), 4096));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (true) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    std::string_view close;
    if (text.starts_with("<?")) close = "?>";
    else if (text.starts_with("<!--")) close = "-->";
    else if (text.starts_with("<!")) close = ">";
    else break;
    size_t end = text.find(close);
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + close.size());
  }
  if (text.starts_with("<svg") && text.size() > 4 && (text[4] == ' ' || text[4] == '>' || text[4] == '\n' ||
                                                       text[4] == '\t' || text[4] == '\r' || text[4] == '/')) {
    return ImageFormat::svg;
  }
  return std::nullopt;
}

std::optional<ImageFormat> image_format_from_mime(std::string_view mime) {
  size_t semi = mime.find(';');
  if (semi != std::string_view::npos) mime = mime.substr(0, semi);
  while (!mime.empty() && mime.back() == ' ') mime.remove_suffix(1);
  std::string m;
  for (char c : mime) m += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (m == "image/png") return ImageFormat::png;
  if (m == "image/jpeg" || m == "image/jpg") return ImageFormat::jpeg;
  if (m == "image/webp") return ImageFormat::webp;
  if (m == "image/gif") return ImageFormat::gif;
  if (m == "image/svg+xml") return ImageFormat::svg;
  if (m == "image/bmp") return ImageFormat::bmp;
  if (m == "image/tiff") return ImageFormat::tiff;
  return std::nullopt;
}

Result<void> check_image_size(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return std::unexpected(Error(fmt::format("image has no pixels ({}x{})", width, height)));
  if (width > max_image_side || height > max_image_side || width * height > max_image_pixels) {
    return std::unexpected(Error(fmt::format("image of {}x{} pixels is larger than allowed", width, height)));
  }
  return {};
}

}  // namespace vexa
