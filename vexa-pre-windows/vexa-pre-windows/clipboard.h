// The Windows clipboard: the framework's clipboard items written as Windows formats and read back.
// Text can carry application metadata, kept in private formats and trusted only while a hash of the
// text still matches the text on the clipboard. Images go under their own format, with a PNG copy
// for other programs where they would not read the original. Every call opens and closes the
// clipboard itself, on the UI thread.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/error.h"
#include "vexa/platform.h"

namespace vexa::windows {

inline constexpr std::string_view clipboard_target = "vexa_windows::clipboard";

// Formats registered by name, once per process (safe from any thread). An id is 0 when its
// registration failed; such a format is never written.
struct ClipboardFormats {
  UINT png = 0;
  UINT jfif = 0;
  UINT gif = 0;
  UINT svg = 0;
  UINT text_hash = 0;
  UINT metadata = 0;

  // The image format carried by a registered format, if it is one of the image formats.
  std::optional<ImageFormat> clipboard_image_format_map(UINT format) const;
};
const ClipboardFormats& clipboard_formats();

// The 64-bit hash of `bytes` with the standard seeds (stable across programs and versions).
uint64_t seahash(std::span<const uint8_t> bytes);
// The hash that guards metadata: the text's UTF-8 bytes followed by one byte 0xFF.
uint64_t clipboard_text_hash(std::string_view text);

// A DIB's smallest header (BITMAPINFOHEADER) and a BMP file's header in front of it.
inline constexpr size_t min_dib_header_bytes = 40;
inline constexpr size_t bmp_file_header_bytes = 14;

// A packed DIB as a BMP file (file header in front); nothing for a block whose header, colour
// table or pixels do not fit in it, or whose depth or compression no BMP reader takes.
std::optional<std::vector<uint8_t>> dib_to_bmp(std::span<const uint8_t> dib);

// Decodes an image file as its declared format (bytes of another format are refused) and encodes
// its first frame as PNG. Pictures beyond the decoder's size caps are refused before their pixels
// are allocated.
Result<std::vector<uint8_t>> convert_image_to_png(ImageFormat format, std::span<const uint8_t> bytes);

// Appends the readable file names of a dropped-files block; unreadable names are logged and skipped.
void read_dropped_file_names(HDROP drop, std::vector<std::filesystem::path>& out);

// The platform's clipboard operations. A clipboard held by someone else is logged: the write drops
// the item, the read answers nothing.
void write_to_clipboard(const ClipboardItem& item);
// The same with the given format ids (a test hands ids whose registration "failed").
void write_to_clipboard(const ClipboardItem& item, const ClipboardFormats& formats);
std::optional<ClipboardItem> read_from_clipboard();

}  // namespace vexa::windows
