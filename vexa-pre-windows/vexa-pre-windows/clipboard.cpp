/*
 * Moves the framework's clipboard items to and from the Windows clipboard. A write opens the
 * clipboard, empties it and places each entry in order under its formats, stopping at the first
 * failed write. A read walks the formats in the clipboard's own order and keeps at most one text,
 * one image and one file list, the first of each that reads. Text metadata travels as an
 * eight-byte little-endian hash of the text plus the metadata text, and comes back only when the
 * hash matches. PNG copies go through the Windows Imaging Component; a DIB gets a BMP file header.
 */
#include "vexa-pre-windows/clipboard.h"

#include <wincodec.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "vexa-pre-windows/util.h"
#include "vexa/image.h"
#include "vexa/log.h"

namespace vexa::windows {

namespace {

// Returns 0 when registration fails. Callers treat a 0 id as a format that is never written, and
// clipboard_image_format_map never matches it.
UINT register_clipboard_format(const wchar_t* name) {
  UINT id = RegisterClipboardFormatW(name);
  if (id == 0) {
    log::error(clipboard_target, "Error when registering clipboard format: {}", last_error().to_string());
  } else {
    log::debug(clipboard_target, "Registered clipboard format {} as {}", to_utf8(name), id);
  }
  return id;
}

// On false nothing else is touched and no ClipboardOpen guard is made, so CloseClipboard runs only
// after an open that succeeded.
bool open_clipboard() {
  if (OpenClipboard(nullptr)) return true;
  log::error(clipboard_target, "Failed to open clipboard: {}", last_error().to_string());
  return false;
}

void close_clipboard() {
  if (!CloseClipboard()) {
    log::error(clipboard_target, "Failed to close clipboard: {}", last_error().to_string());
  }
}

// Closes the clipboard on every way out of a read or write.
struct ClipboardOpen {
  ~ClipboardOpen() { close_clipboard(); }
};

// Allocates a movable global block, copies the bytes in and hands the block to the clipboard. The
// copy is skipped for a size of 0, where `data` may be null.
Result<void> set_clipboard_bytes(UINT format, const void* data, size_t size) {
  // A format whose registration failed has no id to write under; the rest of the item still goes.
  if (format == 0) return {};
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return std::unexpected(last_error());
  void* p = GlobalLock(block);
  if (!p) {
    GlobalFree(block);
    return std::unexpected(Error("GlobalLock returned null"));
  }
  if (size > 0) std::memcpy(p, data, size);
  GlobalUnlock(block);
  // Once SetClipboardData succeeds the block belongs to the system and is not freed here. On
  // failure it is still ours: the error is read first so GlobalFree cannot change the last error,
  // then the block is freed.
  if (!SetClipboardData(format, block)) {
    Error error = last_error();
    GlobalFree(block);
    return std::unexpected(std::move(error));
  }
  return {};
}

// The text as UTF-16 with its closing zero unit.
Result<void> set_clipboard_text(UINT format, std::string_view text) {
  // For "hi", two units plus the zero make 3 units, so 6 bytes are written.
  std::wstring wide = to_wide(text);
  return set_clipboard_bytes(format, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

// One format's whole block; nothing when the clipboard has no readable data for it.
std::optional<std::vector<uint8_t>> read_clipboard_bytes(UINT format) {
  // The handle stays the clipboard's and is only locked and unlocked here. GlobalSize can exceed
  // what the writer stored, so the vector may end in padding.
  HANDLE block = GetClipboardData(format);
  if (!block) return std::nullopt;
  size_t size = GlobalSize(block);
  const void* p = GlobalLock(block);
  if (!p) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
  GlobalUnlock(block);
  return bytes;
}

// One format read as UTF-16 text, up to its first zero unit.
std::optional<std::string> read_clipboard_global(UINT format) {
  // The block is read as size/2 units and the scan stops at the first zero or at the block's end,
  // so text without a terminator is still bounded. For a 10-byte block holding "ab" and a zero, n
  // is 5 and len is 2. A block under 2 bytes gives an empty string, not nothing.
  HANDLE block = GetClipboardData(format);
  if (!block) return std::nullopt;
  size_t size = GlobalSize(block);
  const auto* units = static_cast<const wchar_t*>(GlobalLock(block));
  if (!units) return std::nullopt;
  std::string text;
  if (size >= 2) {
    size_t n = size / 2;
    size_t len = 0;
    while (len < n && units[len] != 0) ++len;
    text = to_utf8(std::wstring_view(units, len));
  }
  GlobalUnlock(block);
  return text;
}

// The imaging component's container of a format the PNG copy is made from.
std::optional<GUID> wic_container(ImageFormat format) {
  // Formats without a case, such as svg, ico and pnm, give nothing, so convert_image_to_png
  // refuses them.
  switch (format) {
    case ImageFormat::jpeg: return GUID_ContainerFormatJpeg;
    case ImageFormat::gif: return GUID_ContainerFormatGif;
    case ImageFormat::bmp: return GUID_ContainerFormatBmp;
    case ImageFormat::tiff: return GUID_ContainerFormatTiff;
    case ImageFormat::png: return GUID_ContainerFormatPng;
    case ImageFormat::webp: return GUID_ContainerFormatWebp;
    default: return std::nullopt;
  }
}

// Used in log lines and error messages; "unknown" covers values outside the listed cases.
std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return "png";
    case ImageFormat::jpeg: return "jpeg";
    case ImageFormat::webp: return "webp";
    case ImageFormat::gif: return "gif";
    case ImageFormat::svg: return "svg";
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::tiff: return "tiff";
    case ImageFormat::ico: return "ico";
    case ImageFormat::pnm: return "pnm";
  }
  return "unknown";
}

// A PNG copy of the image under "PNG"; a picture that cannot be converted is logged and skipped.
Result<void> place_png_copy(const Image& image, const ClipboardFormats& formats) {
  // Without a PNG id the conversion is not even tried. A failed conversion is only a warning and
  // counts as success, so an original already placed for the same image stays.
  if (formats.png == 0) return {};
  auto png = convert_image_to_png(image.format, *image.bytes);
  if (!png) {
    log::warn(clipboard_target, "{}", png.error().to_string());
    return {};
  }
  return set_clipboard_bytes(formats.png, png->data(), png->size());
}

// PNG and SVG go only under their own format. JPEG and GIF go under their own format and then as a
// PNG copy. WebP, BMP and TIFF go only as a PNG copy. If writing the original fails, no copy is
// attempted. An image without bytes places nothing.
Result<void> place_image(const Image& image, const ClipboardFormats& formats) {
  if (!image.bytes) return {};
  const auto& bytes = *image.bytes;
  switch (image.format) {
    case ImageFormat::png:
      return set_clipboard_bytes(formats.png, bytes.data(), bytes.size());
    case ImageFormat::jpeg:
      if (auto r = set_clipboard_bytes(formats.jfif, bytes.data(), bytes.size()); !r) return r;
      return place_png_copy(image, formats);
    case ImageFormat::gif:
      if (auto r = set_clipboard_bytes(formats.gif, bytes.data(), bytes.size()); !r) return r;
      return place_png_copy(image, formats);
    case ImageFormat::svg:
      return set_clipboard_bytes(formats.svg, bytes.data(), bytes.size());
    case ImageFormat::webp:
    case ImageFormat::bmp:
    case ImageFormat::tiff:
      return place_png_copy(image, formats);
    case ImageFormat::ico:
    case ImageFormat::pnm:
      log::warn(clipboard_target, "Clipboard images of format {} are not written: the raster codec has no equivalent",
                image_format_name(image.format));
      return {};
  }
  return {};
}

// Entries are placed in order and the first failed write is returned. Formats already set stay on
// the clipboard. Text always goes under CF_UNICODETEXT; metadata is added only when both private
// ids were registered.
Result<void> place_entries(const ClipboardItem& item, const ClipboardFormats& formats) {
  for (const ClipboardEntry& entry : item.entries) {
    if (const auto* text = std::get_if<ClipboardString>(&entry)) {
      if (auto r = set_clipboard_text(CF_UNICODETEXT, text->text); !r) return r;
      if (text->metadata && formats.text_hash != 0 && formats.metadata != 0) {
        uint64_t hash = clipboard_text_hash(text->text);
        std::array<uint8_t, 8> le{};
        // Least significant byte first, the order read_metadata decodes: a hash of
        // 0x0102030405060708 is stored as 08 07 06 05 04 03 02 01.
        for (size_t i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(hash >> (8 * i));
        if (auto r = set_clipboard_bytes(formats.text_hash, le.data(), le.size()); !r) return r;
        if (auto r = set_clipboard_text(formats.metadata, *text->metadata); !r) return r;
      }
    } else if (const auto* image = std::get_if<Image>(&entry)) {
      if (auto r = place_image(*image, formats); !r) return r;
    }
    // File lists are only ever read from the clipboard.
  }
  return {};
}

// Metadata stays with its text only while the stored hash still matches the text.
std::optional<std::string> read_metadata(std::string_view text) {
  // A missing or short hash block gives nothing, and the text is still returned without metadata.
  // Only the first 8 bytes are used, so padding after them is ignored.
  const ClipboardFormats& formats = clipboard_formats();
  if (formats.text_hash == 0 || formats.metadata == 0) return std::nullopt;
  auto stored = read_clipboard_bytes(formats.text_hash);
  if (!stored || stored->size() < 8) return std::nullopt;
  uint64_t hash = 0;
  for (size_t i = 0; i < 8; ++i) hash |= static_cast<uint64_t>((*stored)[i]) << (8 * i);
  if (hash != clipboard_text_hash(text)) return std::nullopt;
  return read_clipboard_global(formats.metadata);
}

// Runs only when a read found nothing it could take. Each format's id is logged with its
// registered name. Predefined formats have no registered name, so GetClipboardFormatNameW returns
// 0 and an empty name is logged. Longer names are cut to the 64-unit buffer.
void warn_unsupported_formats() {
  UINT format = 0;
  int count = CountClipboardFormats();
  for (int i = 0; i < count; ++i) {
    // Each call takes the previous format and returns the next one; 0 ends the list early.
    format = EnumClipboardFormats(format);
    if (format == 0) break;
    std::array<wchar_t, 64> name{};
    int len = GetClipboardFormatNameW(format, name.data(), static_cast<int>(name.size()));
    log::warn(clipboard_target, "Try to paste with unsupported clipboard format: {}, {}.", format,
              to_utf8(std::wstring_view(name.data(), len > 0 ? static_cast<size_t>(len) : 0)));
  }
}

// Multiply, then an xor-shift whose amount comes from the top four bits (x >> 60 is 0 to 15, so
// the value is shifted right by 32 to 47 bits), then a second multiply.
uint64_t diffuse(uint64_t x) {
  x *= 0x6eed0e9da4d94a4fULL;
  uint64_t a = x >> 32;
  uint64_t b = x >> 60;
  x ^= a >> b;
  x *= 0x6eed0e9da4d94a4fULL;
  return x;
}

// Little-endian, with n of at most 8; bytes past n count as zero. For example 01 02 03 reads as
// 0x030201, as for the short final chunk in seahash.
uint64_t read_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// No bounds check: dib_to_bmp reads at offsets up to 32 only after checking the block holds at
// least 40 bytes.
uint32_t read_u32(std::span<const uint8_t> b, size_t at) { return static_cast<uint32_t>(read_le(b.data() + at, 4)); }
uint16_t read_u16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(read_le(b.data() + at, 2)); }

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// 0 is refused first, so a field left at 0 by a failed registration can never match.
std::optional<ImageFormat> ClipboardFormats::clipboard_image_format_map(UINT format) const {
  if (format == 0) return std::nullopt;
  if (format == png) return ImageFormat::png;
  if (format == jfif) return ImageFormat::jpeg;
  if (format == gif) return ImageFormat::gif;
  if (format == svg) return ImageFormat::svg;
  return std::nullopt;
}

// A function-local static is initialised once, on the first call, even with concurrent callers. A
// registration that fails stays 0 for the life of the process and is not retried.
const ClipboardFormats& clipboard_formats() {
  static const ClipboardFormats formats = [] {
    ClipboardFormats f;
    f.png = register_clipboard_format(L"PNG");
    f.jfif = register_clipboard_format(L"JFIF");
    f.gif = register_clipboard_format(L"GIF");
    f.svg = register_clipboard_format(L"image/svg+xml");
    f.text_hash = register_clipboard_format(L"VEXA internal text hash");
    f.metadata = register_clipboard_format(L"VEXA internal metadata");
    return f;
  }();
  return formats;
}

// Input goes in 8-byte chunks, fed round-robin into four lanes; the last chunk may be shorter and
// is zero-extended. The final step mixes the length in, so "a" and "a" followed by a zero byte,
// which read as the same chunk value, still hash apart. With 20 bytes, chunks of 8, 8 and 4 go to
// lanes 0, 1 and 2, and lane 3 keeps its seed. Empty input hashes only the seeds with a length of
// 0.
uint64_t seahash(std::span<const uint8_t> bytes) {
  std::array<uint64_t, 4> lane = {0x16f11fe89b0d677cULL, 0xb480a793d8e6c86cULL, 0x6fe2e5aaf078ebc9ULL,
                                  0x14f994a4c5259381ULL};
  size_t at = 0;
  size_t next = 0;
  while (at < bytes.size()) {
    size_t n = std::min<size_t>(8, bytes.size() - at);
    lane[next] = diffuse(lane[next] ^ read_le(bytes.data() + at, n));
    next = (next + 1) % 4;
    at += n;
  }
  return diffuse(lane[0] ^ lane[1] ^ lane[2] ^ lane[3] ^ static_cast<uint64_t>(bytes.size()));
}

uint64_t clipboard_text_hash(std::string_view text) {
  // Empty text hashes the single byte 0xFF, a byte that never occurs in UTF-8.
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0xFF);
  return seahash(bytes);
}

// The upper size bound keeps the block size plus the 14-byte file header within the 32-bit size
// field written below.
std::optional<std::vector<uint8_t>> dib_to_bmp(std::span<const uint8_t> dib) {
  // Another program wrote this block: every size in it is checked against the block before the
  // file header that points into it is made.
  if (dib.size() < min_dib_header_bytes || dib.size() > UINT32_MAX - bmp_file_header_bytes) return std::nullopt;
  // These are the header's fields: header size at 0, width at 4, height at 8, bit count at 14,
  // compression at 16 and colours used at 32.
  uint32_t header_size = read_u32(dib, 0);
  auto width = static_cast<int32_t>(read_u32(dib, 4));
  auto height = static_cast<int32_t>(read_u32(dib, 8));
  uint16_t bit_count = read_u16(dib, 14);
  uint32_t compression = read_u32(dib, 16);
  uint32_t colors_used = read_u32(dib, 32);
  if (header_size < min_dib_header_bytes || header_size > dib.size()) return std::nullopt;
  // A negative height is kept: it marks rows stored top-down, and its magnitude is the row count
  // below.
  if (width <= 0 || height == 0) return std::nullopt;
  bool known_depth = bit_count == 1 || bit_count == 4 || bit_count == 8 || bit_count == 16 || bit_count == 24 ||
                     bit_count == 32;
  bool known_compression = compression == BI_RGB || (compression == BI_RLE8 && bit_count == 8) ||
                           (compression == BI_RLE4 && bit_count == 4) ||
                           (compression == BI_BITFIELDS && (bit_count == 16 || bit_count == 32));
  if (!known_depth || !known_compression) return std::nullopt;
  uint64_t table = 0;
  // For 32 bits with BI_BITFIELDS and a 40-byte header and no colours used, the table is 12 bytes
  // and the pixels start at 52. For 8 bits with colours used 0, the full 256-entry palette of 1024
  // bytes is assumed, so the pixels start at 1064.
  if (bit_count > 8) {
    // The three colour masks follow a 40-byte header; the later headers hold them inside. A
    // colour table may still follow, a palette for displays of 256 colours: the pixels come after.
    table = compression == BI_BITFIELDS && header_size == min_dib_header_bytes ? 12 : 0;
    table += 4 * uint64_t{colors_used};
  } else {
    // 2 entries for 1 bit, 16 for 4 bits and 256 for 8 bits.
    uint64_t palette_limit = uint64_t{1} << bit_count;
    if (colors_used > palette_limit) return std::nullopt;
    table = 4 * (colors_used != 0 ? colors_used : palette_limit);
  }
  uint64_t pixels_at = uint64_t{header_size} + table;
  // A block with no bytes after its table is refused, which also keeps the remaining size below
  // above zero.
  if (pixels_at >= dib.size()) return std::nullopt;
  if (compression == BI_RGB || compression == BI_BITFIELDS) {
    // Rows of whole 32-bit units; at most 2^31 pixels of 32 bits a row and 2^31 rows.
    uint64_t stride = (uint64_t(width) * bit_count + 31) / 32 * 4;
    uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    // Dividing the room left by the row count avoids multiplying stride by rows. The row count is
    // at least 1 because height is not 0. RLE blocks get no such check, only the one on the pixel
    // offset.
    if (stride > (dib.size() - pixels_at) / rows) return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(dib.size() + bmp_file_header_bytes);
  out.push_back('B');
  out.push_back('M');
  // File header: "BM", the total file size, four reserved zero bytes, then the pixel offset
  // counted from the file's start, 14 plus pixels_at.
  put_u32(out, static_cast<uint32_t>(dib.size() + bmp_file_header_bytes));
  put_u32(out, 0);
  put_u32(out, static_cast<uint32_t>(bmp_file_header_bytes + pixels_at));
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// A picture the user copies may be larger than a server's photo: its PNG copy is made within twice
// the photos' memory budget.
constexpr int64_t png_copy_memory_budget = 512LL * 1024 * 1024;

Result<std::vector<uint8_t>> convert_image_to_png(ImageFormat format, std::span<const uint8_t> bytes) {
  // COM for the length of the conversion; an apartment the thread already has is fine.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct Uninit {
    bool active;
    ~Uninit() {
      if (active) CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};
  auto decode_failure = [](Error e) {
    return std::unexpected(Error(fmt::format("Failed to decode image for PNG conversion: {}", e.to_string())));
  };
  auto encode_failure = [](HRESULT hr) {
    return std::unexpected(
        Error(fmt::format("Failed to encode PNG: {}", os_error(static_cast<uint32_t>(hr)).to_string())));
  };
  if (bytes.empty()) return decode_failure(Error("image has no bytes"));
  // InitializeFromMemory takes a DWORD length, so larger inputs are refused before the cast.
  if (bytes.size() > 0xFFFFFFFFu) return decode_failure(Error("image file is too large"));
  // The imaging component reads whatever container it recognises; the bytes must be what their
  // owner says they are, or a "JPEG" could reach a decoder nobody meant to run.
  std::optional<GUID> container = wic_container(format);
  if (!container) return decode_failure(Error(fmt::format("no decoder for {} images", image_format_name(format))));
  if (sniff_image_format(bytes) != format) {
    return decode_failure(Error(fmt::format("the bytes are not a {} image", image_format_name(format))));
  }
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()));
  if (FAILED(hr)) return decode_failure(os_error(static_cast<uint32_t>(hr)));
  ComPtr<IWICStream> in;
  if (FAILED(hr = factory->CreateStream(in.put()))) return decode_failure(os_error(static_cast<uint32_t>(hr)));
  // The const_cast is only because the call takes a non-const pointer.
  if (FAILED(hr = in->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())))) {
    return decode_failure(os_error(static_cast<uint32_t>(hr)));
  }
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  UINT w = 0, h = 0;
  // The first failing call stops the chain and leaves its code in hr. Only frame 0 is decoded, so
  // an animated GIF yields its first frame.
  if (FAILED(hr = factory->CreateDecoder(*container, nullptr, decoder.put())) ||
      FAILED(hr = decoder->Initialize(in.get(), WICDecodeMetadataCacheOnDemand)) ||
      FAILED(hr = decoder->GetFrame(0, frame.put())) || FAILED(hr = frame->GetSize(&w, &h))) {
    return decode_failure(os_error(static_cast<uint32_t>(hr)));
  }
  // The size is checked before WICConvertBitmapSource and WriteSource produce any pixels.
  if (auto ok = check_image_size(w, h, png_copy_memory_budget); !ok) return decode_failure(ok.error());
  ComPtr<IWICBitmapSource> pixels;
  if (FAILED(hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), pixels.put()))) {
    return decode_failure(os_error(static_cast<uint32_t>(hr)));
  }

  ComPtr<IStream> out;
  // Passing a null handle with TRUE makes the stream allocate its own block and free it when `out`
  // is released. The bytes are therefore copied out before returning.
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, out.put()))) return encode_failure(hr);
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> target;
  WICPixelFormatGUID pixel_format = GUID_WICPixelFormat32bppBGRA;
  if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
      FAILED(hr = encoder->Initialize(out.get(), WICBitmapEncoderNoCache)) ||
      FAILED(hr = encoder->CreateNewFrame(target.put(), nullptr)) || FAILED(hr = target->Initialize(nullptr)) ||
      FAILED(hr = target->SetSize(w, h)) || FAILED(hr = target->SetPixelFormat(&pixel_format)) ||
      FAILED(hr = target->WriteSource(pixels.get(), nullptr)) || FAILED(hr = target->Commit()) ||
      FAILED(hr = encoder->Commit())) {
    return encode_failure(hr);
  }
  HGLOBAL block = nullptr;
  if (FAILED(hr = GetHGlobalFromStream(out.get(), &block))) return encode_failure(hr);
  STATSTG stat{};
  // The block can be larger than what the encoder wrote, so the length comes from Stat, not from
  // GlobalSize.
  if (FAILED(hr = out->Stat(&stat, STATFLAG_NONAME))) return encode_failure(hr);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  if (!p) return encode_failure(HRESULT_FROM_WIN32(GetLastError()));
  std::vector<uint8_t> png(p, p + stat.cbSize.QuadPart);
  GlobalUnlock(block);
  return png;
}

void read_dropped_file_names(HDROP drop, std::vector<std::filesystem::path>& out) {
  // Index 0xFFFFFFFF asks for the file count. A null buffer asks for a name's length without its
  // zero, hence the extra unit, which the resize below removes.
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    UINT len = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(static_cast<size_t>(len) + 1, L'\0');
    // A return of 0 means the name could not be copied; that name is skipped and the rest are
    // still read.
    if (DragQueryFileW(drop, i, name.data(), len + 1) == 0) {
      log::error(clipboard_target, "unable to read file name of dragged file");
      continue;
    }
    name.resize(len);
    // A path is only handed on when it is whole UTF-16; an unpaired surrogate would name another file.
    if (!to_utf8_exact(name)) {
      log::error(clipboard_target, "dragged file name is not UTF-16: {}", last_error().to_string());
      continue;
    }
    out.emplace_back(name);
  }
}

// Uses the process-wide ids from clipboard_formats.
void write_to_clipboard(const ClipboardItem& item) { write_to_clipboard(item, clipboard_formats()); }

void write_to_clipboard(const ClipboardItem& item, const ClipboardFormats& formats) {
  if (!open_clipboard()) return;
  // The guard is made only after a successful open, and closes the clipboard on every return
  // below.
  ClipboardOpen opened;
  Result<void> placed;
  // Emptying first removes every format of the previous item, including its private hash and
  // metadata, before anything new is placed. If it fails, nothing is placed.
  if (!EmptyClipboard()) {
    placed = std::unexpected(last_error());
  } else {
    placed = place_entries(item, formats);
  }
  if (!placed) log::error(clipboard_target, "Failed to write to clipboard: {}", placed.error().to_string());
}

std::optional<ClipboardItem> read_from_clipboard() {
  if (!open_clipboard()) return std::nullopt;
  ClipboardOpen opened;
  const ClipboardFormats& formats = clipboard_formats();
  ClipboardItem item;
  bool text_taken = false, image_taken = false, files_taken = false;
  UINT format = 0;
  int count = CountClipboardFormats();
  // Formats come in the clipboard's own order, so the first readable one of each kind wins. If PNG
  // comes before CF_DIB, the PNG is kept and the DIB is skipped because image_taken is set. A
  // format that fails to read does not set the flag, so a later one of the same kind can still
  // supply the entry.
  for (int i = 0; i < count; ++i) {
    format = EnumClipboardFormats(format);
    if (format == 0) break;
    if (format == CF_UNICODETEXT && !text_taken) {
      auto text = read_clipboard_global(CF_UNICODETEXT);
      if (!text) continue;
      // The metadata check runs while the clipboard is still open, against the same text just
      // read.
      auto metadata = read_metadata(*text);
      item.entries.emplace_back(ClipboardString{std::move(*text), std::move(metadata)});
      text_taken = true;
    } else if (auto image_format = formats.clipboard_image_format_map(format); image_format && !image_taken) {
      auto bytes = read_clipboard_bytes(format);
      if (!bytes) continue;
      item.entries.emplace_back(Image::from_bytes(*image_format, std::move(*bytes)));
      image_taken = true;
    } else if (format == CF_DIB && !image_taken) {
      auto dib = read_clipboard_bytes(CF_DIB);
      if (!dib) continue;
      // A DIB that fails the header and size checks is skipped like an unreadable format.
      auto bmp = dib_to_bmp(*dib);
      if (!bmp) continue;
      item.entries.emplace_back(Image::from_bytes(ImageFormat::bmp, std::move(*bmp)));
      image_taken = true;
    } else if (format == CF_HDROP && !files_taken) {
      HANDLE block = GetClipboardData(CF_HDROP);
      if (!block) continue;
      // The locked block is the dropped-files block the names are read from; it is unlocked once
      // the names are copied.
      void* drop = GlobalLock(block);
      if (!drop) continue;
      ExternalPaths paths;
      read_dropped_file_names(static_cast<HDROP>(drop), paths.paths);
      GlobalUnlock(block);
      item.entries.emplace_back(std::move(paths));
      files_taken = true;
    }
  }
  // Nothing readable was found, even if formats were present: they are all logged and the read
  // answers nothing.
  if (item.entries.empty()) {
    warn_unsupported_formats();
    return std::nullopt;
  }
  return item;
}

}  // namespace vexa::windows
