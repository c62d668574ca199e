// The Windows layer's image decoder: WebP through the Windows Imaging Component, for the framework's
// platform decoder slot (set when the platform is created).
#pragma once

#include <memory>

#include "vexa/error.h"
#include "vexa/image.h"

namespace vexa::windows {

// The first frame as BGRA with straight alpha; the size caps are checked before any pixel buffer
// exists. Callable on any thread: COM is entered for the length of the call.
Result<std::shared_ptr<RenderImage>> decode_image_with_wic(const Image& image);

}  // namespace vexa::windows
