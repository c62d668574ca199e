/*
 * Checks the photo rules through tables of inputs and the results expected from them.
 * resolve_photo_url joins a server address and a photo path. detect_photo_format picks an image
 * format from the leading bytes and an optional content type, and decode_photo wraps the bytes
 * into a PhotoImage. PhotoCache, photo_needs_fetch and next_photo_to_fetch record which addresses
 * were requested and which images arrived. The cache tests run their calls in a fixed order on one
 * cache, so each expectation depends on the calls before it.
 */
#include "photos.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

// Copies the characters byte by byte. A literal with embedded zero bytes must be built with an
// explicit length before it gets here, as the png and webp rows do.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Photos, ResolveTable) {
  struct Case {
    const char* server;
    const char* path;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"https://pos.example/", "  /media/a.jpg \t", "https://pos.example/media/a.jpg"},
      {"https://pos.example///", "/a.jpg", "https://pos.example/a.jpg"},
      {"https://pos.example", "///a.jpg", "https:///a.jpg"},  // scheme-relative, however odd
      {" https://pos.example ", "a.jpg", "https://pos.example/a.jpg"},
      {"http://pos.example", "//cdn.example/a.jpg", "http://cdn.example/a.jpg"},
      {"https://pos.example", "//cdn.example/a.jpg", "https://cdn.example/a.jpg"},
      {"http:/", "//cdn.example/a.jpg", "https://cdn.example/a.jpg"},
      {"", "//cdn.example/a.jpg", "https://cdn.example/a.jpg"},
      {"https://pos.example", "http://other.example/a.jpg?v=2", "http://other.example/a.jpg?v=2"},
      {"https://pos.example", "https://other.example/a.jpg", "https://other.example/a.jpg"},
      {"https://pos.example", "HTTP://other.example/a.jpg", "https://pos.example/HTTP://other.example/a.jpg"},
      {"https://pos.example", "http://", "http://"},
      {"https://pos.example", "/", "https://pos.example/"},
      {"", "a.jpg", "/a.jpg"},
      {"https://pos.example", "   ", std::nullopt},
      {"https://pos.example", "", std::nullopt},
      {"https://pos.example", "\u00A0\u3000", std::nullopt},
  };
  // Both inputs are printed in quotes so a failing row can be told apart, blank ones included.
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_photo_url(c.server, c.path), c.address) << '"' << c.server << "\" + \"" << c.path << '"';
  }
}

// Recognised leading bytes win over a conflicting content type: gif over image/png, and jpeg and
// bmp over image/svg+xml. Bytes that are not recognised fall back to the content type. That type
// is trimmed, compared without regard to case and stripped of parameters after ';', and it must
// then equal a known type exactly, so image/pngx gives nothing.
TEST(Photos, FormatTable) {
  // The 600-byte comment pushes the svg element past the first 512 bytes, beyond where the bytes
  // are looked at, so only a content type can make it svg.
  const std::string xml_with_long_comment = "<?xml version=\"1.0\"?><!--" + std::string(600, 'x') + "--><svg/>";
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::optional<vexa::ImageFormat> format;
  };
  const Case cases[] = {
      {"jpeg", "\xFF\xD8\xFF\xE0rest", std::nullopt, vexa::ImageFormat::jpeg},
      {"png", std::string("\x89PNG\r\n\x1A\n\0\0", 10), std::nullopt, vexa::ImageFormat::png},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), std::nullopt, vexa::ImageFormat::webp},
      {"riff without webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt, std::nullopt},
      {"gif over a png type", "GIF89a....", "image/png", vexa::ImageFormat::gif},
      {"gif87a", "GIF87a", std::nullopt, vexa::ImageFormat::gif},
      {"odd gif by its type", "GIF88a....", " IMAGE/PNG ; charset=binary", vexa::ImageFormat::png},
      {"svg after bom and blank lines", "\xEF\xBB\xBF\xEF\xBB\xBF\n\n  <SVG xmlns='x'/>", std::nullopt, vexa::ImageFormat::svg},
      {"svg after an xml declaration", "<?xml version=\"1.0\"?>\n<svg/>", std::nullopt, vexa::ImageFormat::svg},
      {"svg beyond 512 bytes", xml_with_long_comment, std::nullopt, std::nullopt},
      {"svg beyond 512 bytes by its type", xml_with_long_comment, "image/svg+xml", vexa::ImageFormat::svg},
      {"html", "<!doctype html><svg/>", std::nullopt, std::nullopt},
      {"two bytes", "\xFF\xD8", std::nullopt, std::nullopt},
      // The decoder reads fill bytes 0xFF before the start marker; a BMP is one whatever its type.
      {"jpeg after fill bytes", "\xFF\xFF\xFF\xD8\xFF\xE0rest", "image/svg+xml", vexa::ImageFormat::jpeg},
      {"bmp served as svg", "BM\x8A\xC0\x01rest", "image/svg+xml", vexa::ImageFormat::bmp},
      {"bmp without a type", "BM\x8A\xC0\x01rest", std::nullopt, vexa::ImageFormat::bmp},
      {"empty", "", std::nullopt, std::nullopt},
      {"jpg alias", "....", "image/jpg", vexa::ImageFormat::jpeg},
      {"bmp", "BM..", "image/bmp", vexa::ImageFormat::bmp},
      {"tif", "II*.", "image/tif", vexa::ImageFormat::tiff},
      {"ico", "....", "image/ico", vexa::ImageFormat::ico},
      {"pnm", "P6..", "image/x-portable-anymap", vexa::ImageFormat::pnm},
      {"unknown type", "....", "image/avif", std::nullopt},
      {"type with a suffix", "....", "image/pngx", std::nullopt},
  };
  for (const Case& c : cases) {
    // detect_photo_format takes a byte vector, so each row's string is converted first.
    const std::vector<uint8_t> bytes = bytes_of(c.bytes);
    EXPECT_EQ(detect_photo_format(bytes, c.content_type), c.format) << c.what;
  }
}

// The buffer's data pointer is recorded before the move. The image must then hold that same
// storage, so decode_photo takes the bytes over rather than copying them. "hi" is too short to be
// recognised, so it gives no image.
TEST(Photos, DecodeMovesTheBytesIntoTheImage) {
  std::vector<uint8_t> bytes = bytes_of("GIF89a" + std::string(100, '\0'));
  const uint8_t* data = bytes.data();
  const std::optional<PhotoImage> image = decode_photo(std::move(bytes), std::nullopt);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, vexa::ImageFormat::gif);
  EXPECT_EQ(image->bytes->data(), data);
  EXPECT_FALSE(decode_photo(bytes_of("hi"), std::nullopt));
}

// The GIF89a prefix makes decoding succeed, so the dereference is always valid. A different text
// gives a separate buffer.
PhotoImage image_of(std::string_view text) { return *decode_photo(bytes_of(std::string("GIF89a") + std::string(text)), {}); }

// The very same image: a shared reference to the same bytes, not a copy.
bool same_image(const std::optional<PhotoImage>& got, const PhotoImage& expected) {
  // Compares the shared references themselves, so two images with equal bytes in separate buffers
  // do not count as the same.
  return got && got->bytes == expected.bytes;
}

// photo_needs_fetch returns true only the first time an address is seen, and records it. It also
// maps the address without its query to the latest queried form requested. Trace: "a.jpg?v=1" is
// true; bare "a.jpg" is false because v=1 already stands for it; "v=2" is true and becomes the
// latest.
TEST(Photos, FetchBookkeepingWithQueries) {
  PhotoCache cache;
  EXPECT_TRUE(photo_needs_fetch(cache, "a.jpg?v=1"));
  EXPECT_FALSE(photo_needs_fetch(cache, "a.jpg"));
  EXPECT_FALSE(photo_needs_fetch(cache, "a.jpg?v=1"));
  EXPECT_TRUE(photo_needs_fetch(cache, "a.jpg?v=2"));
  EXPECT_EQ(cache.latest_by_bare_url.at("a.jpg"), "a.jpg?v=2");
  EXPECT_FALSE(cache.get("a.jpg"));  // still downloading

  const PhotoImage v2 = image_of("2");
  // An image inserted under v=2 is found by its own address and by the bare one, which maps to
  // v=2. v=1 never received an image.
  cache.insert("a.jpg?v=2", v2);
  EXPECT_TRUE(same_image(cache.get("a.jpg"), v2));
  EXPECT_TRUE(same_image(cache.get("a.jpg?v=2"), v2));
  EXPECT_FALSE(cache.get("a.jpg?v=1"));

  // forget drops v=1 from the requested set, but the bare mapping still points to v=2 and is left
  // as it is.
  cache.forget("a.jpg?v=1");
  EXPECT_FALSE(cache.requested.contains("a.jpg?v=1"));
  EXPECT_EQ(cache.latest_by_bare_url.at("a.jpg"), "a.jpg?v=2");
  EXPECT_TRUE(photo_needs_fetch(cache, "a.jpg?v=1"));  // forgotten: fetched again
  // Asking for v=1 again moves the bare mapping to it. Forgetting it then removes the bare entry
  // entirely, while v=2 stays requested.
  EXPECT_EQ(cache.latest_by_bare_url.at("a.jpg"), "a.jpg?v=1");
  cache.forget("a.jpg?v=1");
  EXPECT_FALSE(cache.latest_by_bare_url.contains("a.jpg"));
  EXPECT_TRUE(cache.requested.contains("a.jpg?v=2"));
  // The address was never recorded; the call only has to return normally.
  cache.forget("never.jpg");
}

TEST(Photos, PlainAddressFirstThenQueried) {
  PhotoCache cache;
  // The plain address first and then a queried one are both new requests. After that, the plain
  // address counts as already requested.
  EXPECT_TRUE(photo_needs_fetch(cache, "b.jpg"));
  EXPECT_TRUE(photo_needs_fetch(cache, "b.jpg?v=3"));
  EXPECT_FALSE(photo_needs_fetch(cache, "b.jpg"));
  const PhotoImage plain = image_of("plain");
  cache.insert("b.jpg", plain);
  EXPECT_TRUE(same_image(cache.get("b.jpg"), plain));  // its own image wins over the newer queried request
  EXPECT_FALSE(photo_needs_fetch(cache, "b.jpg"));
  // Images put there at start-up, never requested, are found but not recorded as requested.
  cache.insert("https://x/cover.png", plain);
  // The cache already holds an image under this exact address, so no fetch is needed.
  EXPECT_FALSE(photo_needs_fetch(cache, "https://x/cover.png"));
  EXPECT_FALSE(cache.requested.contains("https://x/cover.png"));
}

TEST(Photos, CollectingAddresses) {
  PhotoCache cache;
  const std::optional<std::string> paths[] = {"/a.jpg", std::nullopt, "  ", "/a.jpg", "//cdn/b.png", "c.jpg?v=1",
                                              "c.jpg"};
  std::vector<const std::optional<std::string>*> sources;
  for (const auto& p : paths) sources.push_back(&p);
  sources.push_back(nullptr);
  std::vector<std::string> got;
  size_t position = 0;
  while (std::optional<std::string> next = next_photo_to_fetch("http://pos", cache, sources, position)) {
    got.push_back(*next);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"http://pos/a.jpg", "http://cdn/b.png", "http://pos/c.jpg?v=1"}));
  // position ends at sources.size(), so the loop stopped only after every source was consumed.
  EXPECT_EQ(position, sources.size());
  // With no path there is nothing to resolve, so there is no address to fetch.
  EXPECT_FALSE(photo_url_to_fetch("http://pos", cache, std::nullopt));
}

}  // namespace
}  // namespace sorvane
