// Photos and icons as a restaurant's server sends them: bytes recognised by their signature, else
// taken as the format the first byte names, then decoded by the framework. Every input must end in
// a picture within the size caps or a refusal in printable text; the engine's time-out catches one
// that never ends.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.h"
#include "photos.h"
#include "vexa/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  auto format = sorvane::detect_photo_format(bytes, std::nullopt);
  if (!format) format = static_cast<vexa::ImageFormat>(data[0] % (static_cast<int>(vexa::ImageFormat::pnm) + 1));
  auto decoded = vexa::decode_image(vexa::Image::from_bytes(*format, std::vector<uint8_t>(bytes.begin(), bytes.end())));
  if (!decoded) {
    // A refusal may be logged and shown: it quotes none of the file's raw bytes.
    for (char c : decoded.error().to_string()) fuzz::check(c >= 0x20 && c < 0x7F, "a refusal that is not printable text");
    return 0;
  }
  int64_t total = 0;
  for (const vexa::ImageFrame& frame : (*decoded)->frames) {
    fuzz::check(vexa::check_image_size(frame.size.width, frame.size.height).has_value(), "a frame past the size caps");
    fuzz::check(frame.bgra.size() == static_cast<size_t>(frame.size.width) * frame.size.height * 4,
                "a frame whose pixels do not fill it");
    total += static_cast<int64_t>(frame.bgra.size());
  }
  fuzz::check(total <= vexa::image_memory_budget, "frames past the memory budget");
  return 0;
}
