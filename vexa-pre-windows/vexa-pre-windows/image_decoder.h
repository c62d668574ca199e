// The Windows layer's image decoder: WebP through the Windows Imaging Component, for the framework's
// platform decoder slot (set when the platform is created).
#pragma once

#include <memory>

#include "vexa/error.h"
#include "vexa/image.h"

namespace vexa::windows {

// The most memory decoding such a picture through WIC is taken to hold: as libwebp would, and one
// more whole picture, the decoded copy the system decoder may keep and copy out of.
int64_t wic_webp_decode_bytes(const WebpHeader& header);

// The first frame as BGRA with straight alpha, refused before WIC sees the file when what its
// headers declare would not fit in `budget`. Callable on any thread: COM is entered for the length
// of the call.
Result<std::shared_ptr<RenderImage>> decode_image_with_wic(const Image& image, int64_t budget = image_memory_budget);

}  // namespace vexa::windows
