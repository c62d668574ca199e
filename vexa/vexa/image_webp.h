// The framework's own WebP decoder, within a memory budget. Builds with libwebp decode here; a build
// without it answers an error, and WebP then decodes only through a platform's decoder.
#pragma once

#include <memory>

#include "vexa/error.h"
#include "vexa/image.h"

namespace vexa {

Result<std::shared_ptr<RenderImage>> decode_builtin_webp(const Image& image, int64_t budget);

}  // namespace vexa
