// The stb decoders, built with signed arithmetic that wraps (see vexa/CMakeLists.txt): a JPEG's DC
// values summed over 65,537 blocks, times a quantiser of 16 bits or shifted to their bit position,
// pass what an int holds, and wrap into a grey as the plain build always happened to.
#include "vexa/image_stb.h"

#define STBI_MALLOC(size) ::vexa::decoder_malloc(size)
#define STBI_REALLOC(p, size) ::vexa::decoder_realloc(p, size)
#define STBI_FREE(p) ::vexa::decoder_free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
// Far above our own caps, so that the decoder reads the size of any picture and a refusal for its
// size says so, instead of a reason of its own.
#define STBI_MAX_DIMENSIONS (1 << 24)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vexa::stb {

namespace {

stbi__context context_of(std::span<const uint8_t> bytes) {
  stbi__context context;
  stbi__start_mem(&context, bytes.data(), static_cast<int>(bytes.size()));
  return context;
}

}  // namespace

// Straight to the decoder of the format the bytes are: the decoder's own loader tests the others
// first, and a test that does not match leaves its reason behind ("bad png sig" for any JPEG), and
// its header reader answers "unknown image type" whatever made the header fail.
bool read_size(Kind kind, std::span<const uint8_t> bytes, int& width, int& height) {
  stbi__context context = context_of(bytes);
  stbi__g_failure_reason = nullptr;
  int channels = 0;
  switch (kind) {
    case Kind::png: return stbi__png_info(&context, &width, &height, &channels);
    case Kind::jpeg: return stbi__jpeg_info(&context, &width, &height, &channels);
    case Kind::gif: return stbi__gif_info(&context, &width, &height, &channels);
    case Kind::bmp: return stbi__bmp_info(&context, &width, &height, &channels);
  }
  return false;
}

uint8_t* load_rgba(Kind kind, std::span<const uint8_t> bytes, int& width, int& height) {
  stbi__context context = context_of(bytes);
  stbi__g_failure_reason = nullptr;
  stbi__result_info info{};
  info.bits_per_channel = 8;
  int channels = 0;
  void* pixels = nullptr;
  switch (kind) {
    case Kind::png: pixels = stbi__png_load(&context, &width, &height, &channels, 4, &info); break;
    case Kind::jpeg: pixels = stbi__jpeg_load(&context, &width, &height, &channels, 4, &info); break;
    case Kind::gif: pixels = stbi__gif_load(&context, &width, &height, &channels, 4, &info); break;
    case Kind::bmp: pixels = stbi__bmp_load(&context, &width, &height, &channels, 4, &info); break;
  }
  // 16-bit samples to 8, as the decoder's own loader does.
  if (pixels && info.bits_per_channel != 8) pixels = stbi__convert_16_to_8(static_cast<stbi__uint16*>(pixels), width, height, 4);
  return static_cast<uint8_t*>(pixels);
}

const char* failure_reason() { return stbi__g_failure_reason; }

size_t jpeg_state_bytes() { return sizeof(stbi__jpeg); }

struct GifFrames::State {
  stbi__context context;
  stbi__gif gif{};
  bool ended = false;
};

GifFrames::GifFrames(std::span<const uint8_t> bytes) : state_(std::make_unique<State>()) {
  state_->context = context_of(bytes);
}

GifFrames::~GifFrames() {
  STBI_FREE(state_->gif.out);
  STBI_FREE(state_->gif.history);
  STBI_FREE(state_->gif.background);
}

const uint8_t* GifFrames::next(uint8_t* two_back) {
  if (state_->ended) return nullptr;
  int components = 0;
  stbi_uc* pixels = stbi__gif_load_next(&state_->context, &state_->gif, &components, 4, two_back);
  // The reader answers its context at the trailer.
  if (!pixels || pixels == reinterpret_cast<stbi_uc*>(&state_->context)) {
    state_->ended = true;
    return nullptr;
  }
  return pixels;
}

int GifFrames::width() const { return state_->gif.w; }
int GifFrames::height() const { return state_->gif.h; }
int GifFrames::delay_ms() const { return state_->gif.delay; }

}  // namespace vexa::stb
