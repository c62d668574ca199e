// The stb decoders of PNG, JPEG, GIF and BMP in a unit of their own: their arithmetic on a file's
// values overflows a signed int on hostile files and is built to wrap there, while the framework's
// own readers of the same files keep the sanitizers' overflow check. Used by the image decoding only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vexa {

// Every block the decoder takes, given and counted by the image decoding (image_decode.cpp).
void* decoder_malloc(size_t size);
void* decoder_realloc(void* p, size_t size);
void decoder_free(void* p);

namespace stb {

// The formats the decoder reads, each found by its signature.
enum class Kind { png, jpeg, gif, bmp };

// The picture's size from its header, through the decoder of `kind`; false on a failure.
bool read_size(Kind kind, std::span<const uint8_t> bytes, int& width, int& height);
// The picture in RGBA of 8 bits a sample, a block of the decoder's memory; null on a failure.
uint8_t* load_rgba(Kind kind, std::span<const uint8_t> bytes, int& width, int& height);
// The decoder's own short reason for its last failure on this thread ("bad SOS len"); null if none.
const char* failure_reason();
// The bytes of the JPEG decoder's state, held while it decodes.
size_t jpeg_state_bytes();

// The frames of a GIF one at a time, through the decoder's own frame reader.
class GifFrames {
 public:
  explicit GifFrames(std::span<const uint8_t> bytes);
  ~GifFrames();
  GifFrames(const GifFrames&) = delete;
  GifFrames& operator=(const GifFrames&) = delete;
  // The next frame: the whole screen in RGBA, painted over `two_back` (the frame two before) where
  // the frame asks for it; null at the trailer or at a failure. Valid until the next call.
  const uint8_t* next(uint8_t* two_back);
  int width() const;
  int height() const;
  int delay_ms() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace stb
}  // namespace vexa
