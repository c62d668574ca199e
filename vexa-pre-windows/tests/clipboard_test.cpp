// The clipboard against the real clipboard of the test desktop: what a write leaves there, what a read
// makes of what other programs leave there, and the hash that guards the metadata.
#include <windows.h>
#include <shlobj.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <thread>

#include "platform_test_support.h"
#include "window_test_support.h"
#include "vexa-pre-windows/clipboard.h"
#include "vexa-pre-windows/util.h"

namespace vexa::windows {
namespace {

using testing::LogCapture;
using namespace std::chrono_literals;

// Exercises the clipboard module against the live desktop clipboard. Helpers place raw blocks the
// way another program would, list the formats a write left and read their bytes, and build
// pictures, packed DIBs and dropped-file lists by hand. The hash tests pin seahash to a fixed
// value and tie the text hash to it. The DIB tests trace how dib_to_bmp derives the pixel offset
// and which headers it refuses. Write tests round-trip items through write_to_clipboard and
// read_from_clipboard, and read tests feed hand-placed blocks to the reader; these tests share the
// one system clipboard, so each case first replaces what the last one left.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Puts raw blocks on the clipboard as another program would.
void put_formats(const std::vector<std::pair<UINT, std::vector<uint8_t>>>& blocks) {
  // Opening with no owner window and then emptying takes the clipboard over. An ASSERT failing
  // here returns from this helper only, so the calling test goes on with whatever the clipboard
  // holds.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  for (const auto& [format, bytes] : blocks) {
    // Each block gets its own moveable global, which is handed to SetClipboardData and not freed
    // here.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    EXPECT_TRUE(SetClipboardData(format, h)) << format;
  }
  ASSERT_TRUE(CloseClipboard());
}

// Lays out UTF-16 units low byte first and adds a two-byte terminator, as CF_UNICODETEXT expects;
// e.g. L"ab" gives 61 00 62 00 00 00. An inner L'\0' is copied like any other unit, which the read
// test with an inner zero relies on.
std::vector<uint8_t> wide_bytes(std::wstring_view s) {
  std::vector<uint8_t> out;
  for (wchar_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Lists formats in the order EnumClipboardFormats yields them, starting from 0 and stopping when
// it returns 0. If the clipboard cannot be opened the list is empty, so callers cannot tell a busy
// clipboard from an empty one.
std::vector<UINT> formats_on_clipboard() {
  std::vector<UINT> out;
  if (!OpenClipboard(nullptr)) return out;
  for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) out.push_back(f);
  CloseClipboard();
  return out;
}

bool has_format(UINT format) {
  auto all = formats_on_clipboard();
  return std::find(all.begin(), all.end(), format) != all.end();
}

// Copies the whole global block as GlobalSize reports it. A format that is absent, or a clipboard
// that cannot be opened, gives an empty vector.
std::vector<uint8_t> read_format(UINT format) {
  std::vector<uint8_t> out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(format)) {
    auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

// A small picture encoded by the imaging component in the given container.
std::vector<uint8_t> encode_picture(const GUID& container, UINT w, UINT h) {
  // COM is initialized on the calling thread before the factory is made. picture_size makes its
  // own factory without doing this, so it relies on encode_picture having run first on the same
  // thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ComPtr<IWICImagingFactory> factory;
  EXPECT_HRESULT_SUCCEEDED(
      CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put())));
  // Three bytes per pixel to match 24bppBGR. Each byte is i*7 truncated to 8 bits, e.g. 0, 7, 14,
  // …, so the picture is not a flat colour.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  ComPtr<IStream> stream;
  // The stream grows its own HGLOBAL and frees it on release (TRUE), so the bytes must be copied
  // out before the stream goes out of scope.
  CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  EXPECT_HRESULT_SUCCEEDED(factory->CreateEncoder(container, nullptr, encoder.put()));
  encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  encoder->CreateNewFrame(frame.put(), nullptr);
  frame->Initialize(nullptr);
  frame->SetSize(w, h);
  frame->SetPixelFormat(&format);
  // Stride is w*3 with no row padding, since the buffer is packed, and all h rows are written in
  // one call.
  frame->WritePixels(h, w * 3, static_cast<UINT>(pixels.size()), pixels.data());
  frame->Commit();
  encoder->Commit();
  HGLOBAL block = nullptr;
  GetHGlobalFromStream(stream.get(), &block);
  STATSTG stat{};
  // The stream's own size bounds the copy, rather than GlobalSize of its block.
  stream->Stat(&stat, STATFLAG_NONAME);
  auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  std::vector<uint8_t> out(p, p + stat.cbSize.QuadPart);
  GlobalUnlock(block);
  return out;
}

// Width and height of a picture as the imaging component reads it.
std::pair<UINT, UINT> picture_size(const std::vector<uint8_t>& bytes) {
  // Decodes from a memory stream over the vector's bytes. A failed decode or a missing first frame
  // leaves {0, 0}, which compares unequal to any real size.
  ComPtr<IWICImagingFactory> factory;
  CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()));
  ComPtr<IWICStream> stream;
  factory->CreateStream(stream.put());
  stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  UINT w = 0, h = 0;
  if (SUCCEEDED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                 decoder.put())) &&
      SUCCEEDED(decoder->GetFrame(0, frame.put()))) {
    frame->GetSize(&w, &h);
  }
  return {w, h};
}

// Checks only the length and the first three signature bytes, which is enough to tell a PNG from
// the other containers these tests make.
bool is_png(const std::vector<uint8_t>& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N'; }

// A packed DIB: header of `header_size` bytes, colour table, one row of pixels.
std::vector<uint8_t> make_dib(uint32_t header_size, uint16_t bits, uint32_t compression, uint32_t colors_used,
                              size_t tail) {
  // tail is everything after the info header: colour table, masks and pixels, all left zero, as
  // are the image size, resolution and important-colours fields.
  std::vector<uint8_t> dib(header_size + tail, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(dib.data() + at, &v, 4); };
  // Offsets follow BITMAPINFOHEADER: size at 0, width at 4, height at 8, planes at 12, bit count
  // at 14, compression at 16 and colours used at 32. The picture is therefore always 1x1 with one
  // plane.
  put32(0, header_size);
  put32(4, 1);
  put32(8, 1);
  dib[12] = 1;
  std::memcpy(dib.data() + 14, &bits, 2);
  put32(16, compression);
  put32(32, colors_used);
  return dib;
}

// Reads a 32-bit field through memcpy, so the offset need not be aligned. The caller must keep
// at+4 within the vector.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A dropped-files block with the given names.
std::vector<uint8_t> make_hdrop(const std::vector<std::wstring>& names) {
  // DROPFILES comes first, with pFiles pointing just past it and fWide set, so the names follow as
  // UTF-16. Each name carries its own two-byte terminator from wide_bytes.
  std::vector<uint8_t> out(sizeof(DROPFILES), 0);
  auto* df = reinterpret_cast<DROPFILES*>(out.data());
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  for (const auto& n : names) {
    auto b = wide_bytes(n);
    out.insert(out.end(), b.begin(), b.end());
  }
  // The list ends with an empty name; an empty list is that end alone.
  out.insert(out.end(), names.empty() ? 4 : 2, 0);
  // e.g. one name of 8 units takes sizeof(DROPFILES) + 18 + 2 bytes.
  return out;
}

// seahash is pinned to one fixed value, and clipboard_text_hash is checked against seahash rather
// than against a constant of its own, so the two stay tied.
TEST(ClipboardHash, KnownVectorsAndTails) {
  std::string_view s = "to be or not to be";
  EXPECT_EQ(seahash(bytes_of(s)), 1988685042348123509ull);
  // The text hash is the text's bytes with one 0xFF after them.
  std::string with_ff = std::string(s) + '\xFF';
  EXPECT_EQ(clipboard_text_hash(s), seahash(bytes_of(with_ff)));
  // Every length hits another tail and lane: all prefixes of a long text hash apart, and so does a
  // trailing zero byte (the length takes part).
  std::string long_text(70, 'x');
  // Letters cycle a to z, so each prefix differs in content as well as in length.
  for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>('a' + i % 26);
  // seen keeps each prefix hash so far, 71 of them for lengths 0 to 70, and a linear search over
  // them is enough.
  std::vector<uint64_t> seen;
  for (size_t n = 0; n <= long_text.size(); ++n) {
    uint64_t h = seahash(bytes_of(std::string_view(long_text).substr(0, n)));
    EXPECT_EQ(std::find(seen.begin(), seen.end(), h), seen.end()) << n;
    seen.push_back(h);
  }
  // The explicit length 3 keeps the embedded zero, while the plain literal converts through its C
  // string and has length 2.
  EXPECT_NE(seahash(bytes_of(std::string_view("ab\0", 3))), seahash(bytes_of("ab")));
}

// offset is where dib_to_bmp must say the pixels start: 14 + header + 4 per colour-table entry +
// masks. For example, 8-bit with a full table gives 14+40+1024 = 1078, and 16 colours give
// 14+40+64 = 118. Masks after a 40-byte header add 12, giving 66, while a 124-byte V5 header holds
// them, giving 138. 16-bit with masks and 4 colours gives 14+40+12+16 = 82.
TEST(ClipboardDib, PixelOffsets) {
  struct Case {
    const char* name;
    uint32_t header;
    uint16_t bits;
    uint32_t compression;
    uint32_t colors_used;
    uint32_t offset;
  } cases[] = {
      {"24-bit", 40, 24, BI_RGB, 0, 54},
      {"8-bit, full table", 40, 8, BI_RGB, 0, 1078},
      {"8-bit, 16 colours used", 40, 8, BI_RGB, 16, 118},
      {"1-bit", 40, 1, BI_RGB, 0, 62},
      {"32-bit with masks", 40, 32, BI_BITFIELDS, 0, 66},
      {"32-bit, V5 header", 124, 32, BI_RGB, 0, 138},
      {"32-bit with masks inside a V5 header", 124, 32, BI_BITFIELDS, 0, 138},
      // Above 8 bits a colour table is only a display hint, but the pixels still follow it.
      {"24-bit with 2 colours used", 40, 24, BI_RGB, 2, 62},
      {"16-bit with masks and 4 colours used", 40, 16, BI_BITFIELDS, 4, 82},
      {"32-bit, V5 header, 256 colours used", 124, 32, BI_RGB, 256, 1162},
  };
  for (const Case& c : cases) {
    // The colour table, then one row of one pixel (4 bytes whatever the depth).
    auto dib = make_dib(c.header, c.bits, c.compression, c.colors_used, c.offset - 14 - c.header + 4);
    // The tail is worked back from the expected offset: subtract the file and info headers to
    // leave the table and masks, then add 4 bytes for the row. For 24-bit that is 54-14-40+4 = 4.
    auto bmp = dib_to_bmp(dib);
    ASSERT_TRUE(bmp) << c.name;
    EXPECT_EQ((*bmp)[0], 'B') << c.name;
    EXPECT_EQ((*bmp)[1], 'M') << c.name;
    // bfSize is the DIB plus the 14-byte file header. Bytes 6 to 9 are the two reserved words,
    // which must be zero.
    EXPECT_EQ(u32_at(*bmp, 2), dib.size() + 14) << c.name;
    EXPECT_EQ(u32_at(*bmp, 6), 0u) << c.name;
    EXPECT_EQ(u32_at(*bmp, 10), c.offset) << c.name;
    // The DIB follows unchanged right after the file header.
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), bmp->begin() + 14)) << c.name;
  }
}

// Blocks another program could leave as CF_DIB: each would make a BMP whose header points outside
// its own bytes (a palette or pixels read from whatever memory follows), so none becomes one.
TEST(ClipboardDib, HostileHeadersAreRefused) {
  // Takes the DIB by value and returns a copy with one 32-bit field overwritten, so dib24 and dib8
  // stay intact for the following cases.
  auto with = [](std::vector<uint8_t> dib, size_t at, uint32_t value) {
    std::memcpy(dib.data() + at, &value, 4);
    return dib;
  };
  // dib24 is a valid 1x1 DIB whose 4 tail bytes hold its one padded row. dib8 adds the 256-entry,
  // 1024-byte colour table in front of that row.
  auto dib24 = make_dib(40, 24, BI_RGB, 0, 4);
  auto dib8 = make_dib(40, 8, BI_RGB, 0, 1024 + 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> dib;
  } cases[] = {
      {"shorter than a header", std::vector<uint8_t>(39, 0)},
      {"header size below 40", with(dib24, 0, 12)},
      {"header size past the block", with(dib24, 0, 45)},
      {"header size 0xFFFFFFFF", with(dib24, 0, 0xFFFFFFFF)},
      {"colours used 0xFFFFFFFF", with(dib8, 32, 0xFFFFFFFF)},
      {"more colours than 8 bits hold", with(dib8, 32, 257)},
      {"colours used 0xFFFFFFFF on 24 bits", with(dib24, 32, 0xFFFFFFFF)},
      {"a 24-bit colour table past the block", with(dib24, 32, 1)},
      {"palette past the block", make_dib(40, 8, BI_RGB, 0, 4)},
      {"no pixels after the palette", make_dib(40, 8, BI_RGB, 0, 1024)},
      {"pixels past the block", with(dib24, 4, 2)},
      {"height past the block", with(dib24, 8, 0x7FFFFFFF)},
      {"width times height overflows", with(with(dib24, 4, 0x7FFFFFFF), 8, 0x80000000)},
      {"no width", with(dib24, 4, 0)},
      {"negative width", with(dib24, 4, 0xFFFFFFFF)},
      {"no height", with(dib24, 8, 0)},
      {"unknown depth", make_dib(40, 7, BI_RGB, 0, 64)},
      {"depth 0 (embedded JPEG)", make_dib(40, 0, 4, 0, 64)},
      {"masks on 24 bits", make_dib(40, 24, BI_BITFIELDS, 0, 64)},
      {"unknown compression", make_dib(40, 24, 9, 0, 64)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(dib_to_bmp(c.dib)) << c.name;
  }
  // A bottom-up and a top-down picture of two rows fit exactly.
  EXPECT_TRUE(dib_to_bmp(with(make_dib(40, 24, BI_RGB, 0, 8), 8, 2)));
  // Two rows of 4 bytes fill the 8-byte tail exactly. The negative height marks a top-down picture
  // and is accepted with the same bytes.
  EXPECT_TRUE(dib_to_bmp(with(make_dib(40, 24, BI_RGB, 0, 8), 8, static_cast<uint32_t>(-2))));
}

// Each case writes one string entry and reads it back, comparing text and metadata separately. The
// empty-text case shows that metadata survives with no text beside it.
TEST(ClipboardWrite, TextRoundTrips) {
  struct Case {
    const char* name;
    ClipboardString entry;
  } cases[] = {
      {"plain", {"Table 12 — two soups", std::nullopt}},
      {"with metadata", {"Krüger · 3×", std::string(R"({"kind":"order-line","id":42})")}},
      {"empty text with metadata", {"", std::string("m")}},
      {"surrogate pairs", {"🍜 ramen", std::string("🍜")}},
  };
  for (const Case& c : cases) {
    write_to_clipboard(ClipboardItem{{c.entry}});
    auto item = read_from_clipboard();
    ASSERT_TRUE(item) << c.name;
    ASSERT_EQ(item->entries.size(), 1u) << c.name;
    const auto& got = std::get<ClipboardString>(item->entries[0]);
    EXPECT_EQ(got.text, c.entry.text) << c.name;
    EXPECT_EQ(got.metadata, c.entry.metadata) << c.name;
  }
}

// Both an item with no entries and one holding only external paths clear what the previous write
// left. The clipboard ends with no formats, and reading gives nothing.
TEST(ClipboardWrite, NothingToPlaceLeavesTheClipboardEmpty) {
  const ClipboardItem cases[] = {
      ClipboardItem{},
      ClipboardItem{{ExternalPaths{{"C:\\menu.csv"}}}},
  };
  for (const auto& item : cases) {
    // Writing text first makes the check mean something: an empty clipboard afterwards shows the
    // second write emptied it rather than leaving it untouched.
    write_to_clipboard(ClipboardItem::text("left over"));
    write_to_clipboard(item);
    EXPECT_TRUE(formats_on_clipboard().empty());
    LogCapture log;
    EXPECT_FALSE(read_from_clipboard());
  }
}

TEST(ClipboardWrite, ImagesGoUnderTheirFormatsWithAPngCopy) {
  const ClipboardFormats& f = clipboard_formats();
  // Each source has a different size, so a PNG copy made from the wrong source would show up in
  // picture_size.
  auto jpeg = encode_picture(GUID_ContainerFormatJpeg, 5, 3);
  auto png = encode_picture(GUID_ContainerFormatPng, 4, 2);
  auto tiff = encode_picture(GUID_ContainerFormatTiff, 6, 7);
  auto bmp = encode_picture(GUID_ContainerFormatBmp, 2, 9);
  // One pixel, as GIF files are written by hand: the imaging component writes no GIF of 24-bit pixels.
  const std::vector<uint8_t> gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                                    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  std::vector<uint8_t> svg = bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'/>");

  struct Case {
    const char* name;
    ImageFormat format;
    std::vector<uint8_t> bytes;
    UINT original;  // 0: the original is not placed
    bool png_copy;
    std::pair<UINT, UINT> size;
  } cases[] = {
      {"jpeg", ImageFormat::jpeg, jpeg, f.jfif, true, {5, 3}},
      {"png", ImageFormat::png, png, f.png, false, {4, 2}},
      {"tiff", ImageFormat::tiff, tiff, 0, true, {6, 7}},
      {"bmp", ImageFormat::bmp, bmp, 0, true, {2, 9}},
      {"gif", ImageFormat::gif, gif, f.gif, true, {1, 1}},
      {"svg", ImageFormat::svg, svg, f.svg, false, {0, 0}},
  };
  for (const Case& c : cases) {
    write_to_clipboard(ClipboardItem{{Image::from_bytes(c.format, c.bytes)}});
    if (c.original) {
      EXPECT_EQ(read_format(c.original), c.bytes) << c.name;
    }
    // For the png case the original itself fills the PNG format, so png_copy is false yet the
    // format is present.
    EXPECT_EQ(has_format(f.png), c.png_copy || c.format == ImageFormat::png) << c.name;
    if (c.png_copy) {
      auto copy = read_format(f.png);
      EXPECT_TRUE(is_png(copy)) << c.name;
      // The copy must decode to the source picture's own width and height.
      EXPECT_EQ(picture_size(copy), c.size) << c.name;
    }
    auto item = read_from_clipboard();
    ASSERT_TRUE(item) << c.name;
    ASSERT_EQ(item->entries.size(), 1u) << c.name;
    const auto& image = std::get<Image>(item->entries[0]);
    // The first image format in clipboard order is the one read back.
    EXPECT_EQ(image.format, c.original ? c.format : ImageFormat::png) << c.name;
    if (c.original) {
      // Only formats placed under their own format come back byte for byte. TIFF and BMP come back
      // as their PNG copy.
      EXPECT_EQ(*image.bytes, c.bytes) << c.name;
    }
  }
}

// Formats with no PNG conversion, and a TIFF that fails to decode, are logged and dropped. The
// entry after them is still written, and no PNG format appears.
TEST(ClipboardWrite, UnconvertibleImagesAreSkippedWithAWarning) {
  struct Case {
    const char* name;
    ImageFormat format;
    std::vector<uint8_t> bytes;
    const char* warning;
  } cases[] = {
      {"ico", ImageFormat::ico, {0, 0, 1, 0}, "ico"},
      {"pnm", ImageFormat::pnm, bytes_of("P6 1 1 255 abc"), "pnm"},
      {"broken tiff", ImageFormat::tiff, bytes_of("II*\0garbage"), "Failed to decode image for PNG conversion: "},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The text after the image is still written.
    write_to_clipboard(ClipboardItem{{Image::from_bytes(c.format, c.bytes), ClipboardString{"after", std::nullopt}}});
    EXPECT_TRUE(log.has(c.warning)) << c.name;
    EXPECT_FALSE(has_format(clipboard_formats().png)) << c.name;
    auto item = read_from_clipboard();
    ASSERT_TRUE(item) << c.name;
    ASSERT_EQ(item->entries.size(), 1u) << c.name;
    EXPECT_EQ(std::get<ClipboardString>(item->entries[0]).text, "after") << c.name;
  }
}

// Bytes of one format declared as another are not decoded: the imaging component would read any
// container it recognises.
TEST(ClipboardWrite, APngCopyIsMadeOnlyFromTheDeclaredFormat) {
  // Each real picture is declared both as its own format and as another one. Only the matching
  // declaration converts, and each refusal names the declared format after a fixed prefix.
  auto jpeg = encode_picture(GUID_ContainerFormatJpeg, 5, 3);
  auto bmp = encode_picture(GUID_ContainerFormatBmp, 2, 9);
  auto tiff = encode_picture(GUID_ContainerFormatTiff, 6, 7);
  struct Case {
    const char* name;
    ImageFormat declared;
    std::vector<uint8_t> bytes;
    const char* refusal;  // nullptr: converted
  } cases[] = {
      {"jpeg as jpeg", ImageFormat::jpeg, jpeg, nullptr},
      {"bmp declared jpeg", ImageFormat::jpeg, bmp, "the bytes are not a jpeg image"},
      {"tiff declared bmp", ImageFormat::bmp, tiff, "the bytes are not a bmp image"},
      {"jpeg declared gif", ImageFormat::gif, jpeg, "the bytes are not a gif image"},
      {"jpeg declared tiff", ImageFormat::tiff, jpeg, "the bytes are not a tiff image"},
  };
  for (const Case& c : cases) {
    auto png = convert_image_to_png(c.declared, c.bytes);
    if (!c.refusal) {
      // The streamed message is evaluated only when the assertion fails, so error() is read only
      // on a failed result.
      ASSERT_TRUE(png) << c.name << ": " << png.error().to_string();
      EXPECT_TRUE(is_png(*png)) << c.name;
    } else {
      ASSERT_FALSE(png) << c.name;
      EXPECT_EQ(png.error().to_string(), std::string("Failed to decode image for PNG conversion: ") + c.refusal)
          << c.name;
    }
  }
}

// The copy allows pictures of up to 512 MiB. Judged by the size a BMP declares (its pixels cut
// short): just over the photos' 256 MiB, and just over 512 MiB.
TEST(ClipboardWrite, APngCopyIsMadeOfPicturesOfUpTo512MiB) {
  // Overwrites biWidth and biHeight, which sit at 18 and 22 in a BMP file (the 14-byte file header
  // plus 4 and 8), while the pixels stay those of a 2x2 picture. At 4 bytes per pixel, 8200x8200
  // needs 268,960,000 bytes, just over 256 MiB, and 11600x11600 needs 538,240,000, just over 512
  // MiB.
  const auto declaring = [](int32_t side) {
    auto bmp = encode_picture(GUID_ContainerFormatBmp, 2, 2);
    std::memcpy(bmp.data() + 18, &side, 4);
    std::memcpy(bmp.data() + 22, &side, 4);
    return bmp;
  };
  auto within = convert_image_to_png(ImageFormat::bmp, declaring(8200));
  // The smaller picture may still fail because its pixels are cut short, but never for its size.
  if (!within) {
    EXPECT_EQ(within.error().to_string().find("needs more memory"), std::string::npos) << within.error().to_string();
  }
  auto over = convert_image_to_png(ImageFormat::bmp, declaring(11600));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(),
            "Failed to decode image for PNG conversion: image of 11600x11600 pixels needs more memory than allowed");
}

TEST(ClipboardWrite, AFormatThatCouldNotBeRegisteredIsLeftOutAndTheRestWritten) {
  // A formats table with png and text_hash zeroed stands for registrations that failed, and it is
  // passed to write_to_clipboard in place of the real one.
  ClipboardFormats failed = clipboard_formats();
  failed.png = 0;
  failed.text_hash = 0;
  auto png = encode_picture(GUID_ContainerFormatPng, 4, 2);
  auto jpeg = encode_picture(GUID_ContainerFormatJpeg, 5, 3);
  LogCapture log;
  write_to_clipboard(ClipboardItem{{Image::from_bytes(ImageFormat::png, png),
                                    Image::from_bytes(ImageFormat::jpeg, jpeg),
                                    ClipboardString{"after", std::string("meta")}}},
                     failed);
  EXPECT_FALSE(log.has("Failed to write to clipboard")) << "nothing failed: the formats were left out";
  // The jpeg original is still placed under the table's jfif format.
  EXPECT_EQ(read_format(failed.jfif), jpeg);
  EXPECT_FALSE(has_format(clipboard_formats().png));
  EXPECT_FALSE(has_format(clipboard_formats().text_hash));
  EXPECT_FALSE(has_format(clipboard_formats().metadata)) << "metadata without its hash is never trusted";
  // Reading goes through the real table and still finds the text.
  auto item = read_from_clipboard();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), "after");
}

// Each case places blocks as another program would and hands the reader's optional result to its
// own check.
TEST(ClipboardRead, WhatOtherProgramsLeave) {
  const ClipboardFormats& f = clipboard_formats();
  auto png = encode_picture(GUID_ContainerFormatPng, 3, 3);
  auto dib24 = make_dib(40, 24, BI_RGB, 0, 4);
  auto dib8 = make_dib(40, 8, BI_RGB, 0, 1024 + 4);
  // The hash block is the 64-bit text hash in native byte order, 8 bytes long.
  auto hash_of = [](std::string_view text) {
    uint64_t h = clipboard_text_hash(text);
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &h, 8);
    return b;
  };
  // One byte short of a full hash, so the reader must drop the metadata beside it.
  auto seven = hash_of("soup");
  seven.pop_back();
  // A registered name that no reader handles, used at the end for the warning about unsupported
  // formats.
  UINT private_format = RegisterClipboardFormatW(L"Sorvane test private");

  struct Case {
    const char* name;
    std::vector<std::pair<UINT, std::vector<uint8_t>>> blocks;
    std::function<void(const std::optional<ClipboardItem>&)> check;
  } cases[] = {
      {"inner zero unit ends the text",
       {{CF_UNICODETEXT, wide_bytes(std::wstring(L"ab\0cd", 5))}},
       [](auto& item) { EXPECT_EQ(std::get<ClipboardString>(item->entries.at(0)).text, "ab"); }},
      {"text replaced while the private formats stayed",
       {{CF_UNICODETEXT, wide_bytes(L"stew")}, {f.text_hash, hash_of("soup")}, {f.metadata, wide_bytes(L"meta")}},
       [](auto& item) {
         const auto& s = std::get<ClipboardString>(item->entries.at(0));
         EXPECT_EQ(s.text, "stew");
         // The hash belongs to "soup", not "stew", so the metadata is dropped even though both
         // private formats are present.
         EXPECT_FALSE(s.metadata);
       }},
      {"hash of seven bytes",
       {{CF_UNICODETEXT, wide_bytes(L"soup")}, {f.text_hash, seven}, {f.metadata, wide_bytes(L"meta")}},
       [](auto& item) { EXPECT_FALSE(std::get<ClipboardString>(item->entries.at(0)).metadata); }},
      {"matching hash",
       {{CF_UNICODETEXT, wide_bytes(L"soup")}, {f.text_hash, hash_of("soup")}, {f.metadata, wide_bytes(L"meta")}},
       [](auto& item) { EXPECT_EQ(std::get<ClipboardString>(item->entries.at(0)).metadata, "meta"); }},
      {"png before a dib",
       {{f.png, png}, {CF_DIB, dib24}},
       [&](auto& item) {
         ASSERT_EQ(item->entries.size(), 1u);
         EXPECT_EQ(std::get<Image>(item->entries[0]).format, ImageFormat::png);
         EXPECT_EQ(*std::get<Image>(item->entries[0]).bytes, png);
       }},
      {"24-bit dib",
       {{CF_DIB, dib24}},
       [](auto& item) {
         const auto& image = std::get<Image>(item->entries.at(0));
         EXPECT_EQ(image.format, ImageFormat::bmp);
         // A 24-bit 1x1 DIB becomes a BMP whose pixels start at 14 + 40 = 54.
         EXPECT_EQ(u32_at(*image.bytes, 10), 54u);
       }},
      {"8-bit dib",
       {{CF_DIB, dib8}},
       [](auto& item) { EXPECT_EQ(u32_at(*std::get<Image>(item->entries.at(0)).bytes, 10), 1078u); }},
      {"a dib whose palette lies outside it is refused, the text beside it is not",
       {{CF_DIB, make_dib(40, 8, BI_RGB, 0xFFFFFFFF, 4)}, {CF_UNICODETEXT, wide_bytes(L"x")}},
       [](auto& item) {
         // The refused DIB yields no entry, so only the text remains.
         ASSERT_EQ(item->entries.size(), 1u);
         EXPECT_TRUE(std::holds_alternative<ClipboardString>(item->entries[0]));
       }},
      {"files",
       {{CF_HDROP, make_hdrop({L"C:\\menu\\soup.png", L"C:\\menu\\пельмени.png"})}},
       [](auto& item) {
         const auto& paths = std::get<ExternalPaths>(item->entries.at(0)).paths;
         ASSERT_EQ(paths.size(), 2u);
         EXPECT_EQ(paths[0].wstring(), L"C:\\menu\\soup.png");
         EXPECT_EQ(paths[1].wstring(), L"C:\\menu\\пельмени.png");
       }},
      {"empty file list",
       {{CF_HDROP, make_hdrop({})}},
       [](auto& item) { EXPECT_TRUE(std::get<ExternalPaths>(item->entries.at(0)).paths.empty()); }},
      {"text, image and files together in clipboard order",
       {{CF_HDROP, make_hdrop({L"C:\\a.txt"})}, {f.png, png}, {CF_UNICODETEXT, wide_bytes(L"x")}},
       [](auto& item) {
         // Entries follow the order in which the blocks were placed, not a fixed order by kind.
         ASSERT_EQ(item->entries.size(), 3u);
         EXPECT_TRUE(std::holds_alternative<ExternalPaths>(item->entries[0]));
         EXPECT_TRUE(std::holds_alternative<Image>(item->entries[1]));
         EXPECT_TRUE(std::holds_alternative<ClipboardString>(item->entries[2]));
       }},
  };
  for (const Case& c : cases) {
    // Names the case in any failure inside check, whose expectations carry no message of their
    // own.
    SCOPED_TRACE(c.name);
    put_formats(c.blocks);
    auto item = read_from_clipboard();
    ASSERT_TRUE(item);
    c.check(item);
  }

  // Only formats nobody reads: nothing, and one warning naming each.
  put_formats({{private_format, {1, 2, 3}}});
  LogCapture log;
  EXPECT_FALSE(read_from_clipboard());
  // One warning for each format the clipboard lists. The expected count comes from the clipboard
  // itself rather than from the single block placed.
  EXPECT_EQ(log.count("Try to paste with unsupported clipboard format: "), formats_on_clipboard().size());
  EXPECT_TRUE(log.has(", Sorvane test private."));
}

// A second thread opens the clipboard through its own window and keeps it open. While it does,
// both a read and a write fail to open the clipboard and log once each. The earlier text survives
// because the dropped write never emptied it.
TEST(ClipboardRead, ClipboardHeldByAnotherThread) {
  write_to_clipboard(ClipboardItem::text("before"));
  // Both threads keep dispatching while they wait: Wine's clipboard sends messages to the windows
  // taking part, and a thread blocked without pumping can hold the other one up for good.
  std::atomic<bool> held{false}, release{false}, done{false};
  // Another program holds the clipboard through its own window.
  std::thread holder([&] {
    // The window is made on the holder thread, so it belongs to the queue that thread pumps while
    // waiting.
    HWND window = testing::create_plain_window();
    BOOL ok = OpenClipboard(window);
    EXPECT_TRUE(ok);
    // Set only after OpenClipboard returns, so the main thread's attempts happen while the
    // clipboard is held.
    held = true;
    EXPECT_TRUE(testing::pump_until([&] { return release.load(); }));
    // Closes only if the open succeeded.
    if (ok) CloseClipboard();
    DestroyWindow(window);
    done = true;
  });
  EXPECT_TRUE(testing::pump_until([&] { return held.load(); }));
  {
    LogCapture log;
    EXPECT_FALSE(read_from_clipboard());
    write_to_clipboard(ClipboardItem::text("dropped"));
    EXPECT_EQ(log.count("Failed to open clipboard: "), 2u);
  }
  // Lets the holder close. The main thread then pumps until done, so the holder's close and
  // DestroyWindow are not held up, and join returns at once.
  release = true;
  EXPECT_TRUE(testing::pump_until([&] { return done.load(); }));
  holder.join();
  auto item = read_from_clipboard();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), "before");
}

}  // namespace
}  // namespace vexa::windows
