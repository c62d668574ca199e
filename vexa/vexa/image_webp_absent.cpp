// The build without libwebp: WebP decodes only through the platform's decoder.
#include "vexa/image_webp.h"

namespace vexa {

Result<std::shared_ptr<RenderImage>> decode_builtin_webp(const Image&, int64_t) {
  return std::unexpected(Error("no WebP decoder: the platform has not set one"));
}

}  // namespace vexa
