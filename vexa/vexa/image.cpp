// Image ids, format sniffing and size caps. Decoding lives in image_decode.cpp.
#include "vexa/image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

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

Error image_needs_too_much_memory(int64_t width, int64_t height) {
  return Error(fmt::format("image of {}x{} pixels needs more memory than allowed", width, height));
}

Result<void> check_image_size(int64_t width, int64_t height, int64_t budget) {
  if (width <= 0 || height <= 0) return std::unexpected(Error(fmt::format("image has no pixels ({}x{})", width, height)));
  // Divided, not multiplied: a header may declare sides of 32 bits each.
  if (width > budget / image_bytes_per_pixel / height) return std::unexpected(image_needs_too_much_memory(width, height));
  if (width > max_image_side || height > max_image_side) {
    return std::unexpected(Error(fmt::format("image of {}x{} pixels is larger than allowed", width, height)));
  }
  return {};
}

std::optional<WebpHeader> read_webp_header(std::span<const uint8_t> bytes) {
  auto header = webp_header_or_refusal(bytes);
  return header ? std::optional<WebpHeader>(*header) : std::nullopt;
}

Result<WebpHeader> webp_header_or_refusal(std::span<const uint8_t> b) {
  auto refused = [](std::string_view fault) { return std::unexpected(Error(fmt::format("unreadable WebP: {}", fault))); };
  constexpr std::string_view cut = "the file ends inside its headers";
  auto little = [&](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint32_t{b[at + i]} << (8 * i);
    return value;
  };
  auto is = [&](size_t at, const char* fourcc) { return std::memcmp(b.data() + at, fourcc, 4) == 0; };
  if (b.size() < 12 || !is(0, "RIFF") || !is(8, "WEBP")) return refused("the file does not begin with a RIFF WebP header");
  WebpHeader header;
  bool extended = false;
  // The picture's own header gives its size and kind; an extended file's canvas may say more.
  auto picture = [&](int64_t width, int64_t height, bool lossless, bool alpha) {
    header.width = std::max(header.width, width);
    header.height = std::max(header.height, height);
    header.lossless = header.lossless || lossless;
    header.alpha = header.alpha || alpha;
    return header;
  };
  size_t at = 12;
  while (b.size() - at >= 8) {
    const size_t payload = at + 8, length = little(at + 4, 4), left = b.size() - payload;
    if (is(at, "VP8X")) {
      if (left < 10) return refused(cut);
      extended = true;
      header.alpha = (b[payload] & 0x10) != 0;
      header.animated = (b[payload] & 0x02) != 0;
      header.width = 1 + int64_t{little(payload + 4, 3)};
      header.height = 1 + int64_t{little(payload + 7, 3)};
      // Frames of an animation may each be lossless: counted as such, on the canvas's size.
      if (header.animated) return picture(0, 0, true, false);
    } else if (is(at, "VP8L")) {
      // A signature byte, then 14 bits of width less one, 14 of height less one, one of alpha.
      if (left < 5) return refused(cut);
      if (b[payload] != 0x2F) return refused("its lossless picture's header does not begin with its signature");
      const uint32_t bits = little(payload + 1, 4);
      return picture(1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF), true, (bits >> 28) & 1);
    } else if (is(at, "VP8 ")) {
      // A frame tag of three bytes, a start code, then 14 bits of width and of height.
      if (left < 10) return refused(cut);
      if (b[payload + 3] != 0x9D || b[payload + 4] != 0x01 || b[payload + 5] != 0x2A) {
        return refused("its lossy picture's header does not begin with its start code");
      }
      return picture(little(payload + 6, 2) & 0x3FFF, little(payload + 8, 2) & 0x3FFF, false, false);
    } else if (is(at, "ALPH")) {
      header.alpha = true;
    } else if (!extended) {
      return refused("the file does not begin with its picture or an extended header");
    }
    if (length > left) return refused("a chunk runs past the end of the file");
    at = payload + length + (length & 1);
    if (at > b.size()) return refused("a chunk runs past the end of the file");
  }
  return refused(at == b.size() ? "the file ends before its picture" : cut);
}

int64_t webp_decode_bytes(const WebpHeader& h) {
  const int64_t pixels = h.width * h.height;
  // The whole picture in 32-bit pixels, its cache of 16 rows and the row above them.
  const int64_t lossless_picture = 4 * (pixels + 17 * h.width);
  const int64_t frame = image_bytes_per_pixel * pixels;
  if (h.lossless) {
    // Transforms and the map of entropy codes, each a picture of a pixel for 4 x 4 or more.
    const int64_t smaller = 3 * 4 * ((h.width + 3) / 4) * ((h.height + 3) / 4);
    return frame + lossless_picture + smaller;
  }
  // Macroblock rows of 16 pixels in YUV with their filter's margins, the rows being converted, and
  // the per-macroblock state: a few hundred bytes a column.
  const int64_t rows = 512 * (h.width + 15);
  return frame + rows + (h.alpha ? pixels + lossless_picture : 0);
}

}  // namespace vexa
