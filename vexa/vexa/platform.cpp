// Defaults of the platform interface and small helpers of its records.
#include "vexa/platform.h"

#include <cstring>

#include <fmt/format.h>

namespace vexa {

// ---- records --------------------------------------------------------------------------------------

std::optional<std::string> ClipboardItem::text() const {
  // Entries are scanned in order and the first ClipboardString wins, so an item holding an image
  // before its text still answers that text; an item with no string entry, or with no entries at
  // all, answers none.
  for (const auto& e : entries) {
    if (auto* s = std::get_if<ClipboardString>(&e)) return s->text;
  }
  return std::nullopt;
}

BoundsF centered_bounds(BoundsF display, SizeF size) {
  // Each side is clamped to the display's, so the window never comes out larger than the display:
  // a 1280×720 display with the 1536×1095 default gives 1280×720 at the display's origin.
  SizeF s{std::min(display.size.width, size.width), std::min(display.size.height, size.height)};
  // The leftover space on each axis is halved so the margins match; it is never negative after the
  // clamp. On a 1920×1200 display at (0,0) the default size lands at (192, 52.5).
  return {{display.origin.x + (display.size.width - s.width) / 2, display.origin.y + (display.size.height - s.height) / 2},
          s};
}

// This centres on `bounds()`, not `visible_bounds()`, so task bars are not taken into account.
BoundsF PlatformDisplay::default_bounds() const { return centered_bounds(bounds(), default_window_size); }

namespace {

template <class T>
void hash_combine(size_t& seed, const T& v) {
  // The value's std::hash is folded into shifted copies of the seed, so the same values passed in
  // another order give another result.
  seed ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

uint32_t float_bits(float f) {
  uint32_t u;
  // memcpy copies the float's bit pattern into an integer, so the float can be hashed as raw bits.
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

AtlasTextureKind AtlasKey::texture_kind() const {
  if (auto* g = std::get_if<RenderGlyphParams>(&params)) {
    // Emoji is tested before subpixel_rendering, so an emoji glyph is polychrome even when
    // subpixel rendering is set.
    if (g->is_emoji) return AtlasTextureKind::polychrome;
    if (g->subpixel_rendering) return AtlasTextureKind::subpixel;
    return AtlasTextureKind::monochrome;
  }
  if (std::holds_alternative<RenderSvgParams>(params)) return AtlasTextureKind::monochrome;
  return AtlasTextureKind::polychrome;
}

size_t AtlasKey::hash() const {
  if (auto* g = std::get_if<RenderGlyphParams>(&params)) {
    // Asked for every glyph of every frame: the fields in two words, mixed once.
    uint64_t a = static_cast<uint64_t>(g->font_id.value) << 32 | g->glyph_id;
    uint64_t b = static_cast<uint64_t>(float_bits(g->font_size)) << 32 ^ float_bits(g->scale_factor) ^
                 static_cast<uint64_t>((g->subpixel_variant_x << 16) | (g->subpixel_variant_y << 8) |
                                       (g->is_emoji << 1) | static_cast<int>(g->subpixel_rendering))
                     << 40;
    // `b` is multiplied, xored into `a`, then multiplied again; the final xor with the value
    // shifted right by 31 folds high bits into the low ones that table buckets use.
    uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
    return static_cast<size_t>(h ^ (h >> 31));
  }
  // Starting from the variant index makes the kind of key part of the hash.
  size_t seed = params.index();
  if (auto* s = std::get_if<RenderSvgParams>(&params)) {
    hash_combine(seed, s->path);
    hash_combine(seed, s->size.width);
    hash_combine(seed, s->size.height);
  } else if (auto* i = std::get_if<RenderImageParams>(&params)) {
    hash_combine(seed, i->image_id);
    hash_combine(seed, i->frame_index);
  }
  return seed;
}

size_t Font::hash() const {
  size_t seed = std::hash<std::string>{}(family);
  for (const auto& f : features) {
    hash_combine(seed, f.tag);
    hash_combine(seed, f.value);
  }
  // An absent fallback list and an empty one add nothing here, so they hash alike.
  if (fallbacks) {
    for (const auto& f : *fallbacks) hash_combine(seed, f);
  }
  hash_combine(seed, float_bits(weight));
  hash_combine(seed, static_cast<int>(style));
  return seed;
}

std::string Font::debug_string() const {
  static constexpr const char* styles[] = {"Normal", "Italic", "Oblique"};
  std::string features_text;
  // The ", " separator is added only once text exists, giving "tag=value, tag=value".
  for (const auto& f : features) features_text += fmt::format("{}{}={}", features_text.empty() ? "" : ", ", f.tag, f.value);
  // With no fallbacks the text reads "None"; otherwise it is a bracketed list such as "[Arial,
  // Segoe UI]".
  std::string fallbacks_text = "None";
  if (fallbacks) {
    fallbacks_text = "[";
    for (size_t i = 0; i < fallbacks->size(); ++i) fallbacks_text += (i ? ", " : "") + (*fallbacks)[i];
    fallbacks_text += "]";
  }
  return fmt::format("Font {{ family: \"{}\", features: [{}], fallbacks: {}, weight: {}, style: {} }}", family,
                     features_text, fallbacks_text, weight, styles[static_cast<int>(style) % 3]);
}

std::string resolve_font_family(std::string_view family, std::string_view ui_font_family) {
  // The framework's system UI name and "system-ui" both map to the platform's UI font; any other
  // name passes through unchanged.
  if (family == system_ui_font_family || family == "system-ui") return std::string(ui_font_family);
  return std::string(family);
}

// ---- platform defaults ----------------------------------------------------------------------------

oneshot::Receiver<Result<std::optional<std::vector<std::filesystem::path>>>> Platform::prompt_for_paths(
    PathPromptOptions) {
  auto [tx, rx] = oneshot::channel<Result<std::optional<std::vector<std::filesystem::path>>>>();
  // The error is sent before the receiver is returned, so a caller waiting on it gets the error at
  // once and no dialog is shown.
  tx.send(std::unexpected(Error("choosing files is not supported on this platform")));
  return std::move(rx);
}

oneshot::Receiver<Result<std::optional<std::filesystem::path>>> Platform::prompt_for_new_path(
    const std::filesystem::path&, std::optional<std::string_view>) {
  auto [tx, rx] = oneshot::channel<Result<std::optional<std::filesystem::path>>>();
  tx.send(std::unexpected(Error("choosing a file name is not supported on this platform")));
  return std::move(rx);
}

Result<void> Platform::register_url_scheme(std::string_view) {
  return std::unexpected(Error("registering a URL scheme is not supported on this platform"));
}

Task<std::vector<PathList>> Platform::update_jump_list(std::vector<MenuItem>, std::vector<PathList>) {
  // The default reports that the user removed no entries, whatever it was given.
  co_return std::vector<PathList>{};
}

Result<std::unique_ptr<PowerRequestGuard>> Platform::create_power_request(std::string_view) {
  return std::unexpected(Error("power requests are not supported on this platform"));
}

Result<bool> Platform::unsupported_platform_query() {
  return std::unexpected(Error("this query is not supported on this platform"));
}

Task<Result<void>> Platform::write_credentials(std::string, std::string, std::vector<uint8_t>) {
  // The failure reaches the caller only through the task's result, not when the call is made.
  co_return std::unexpected(Error("credential storage is not supported on this platform"));
}

Task<Result<std::optional<Credentials>>> Platform::read_credentials(std::string) {
  co_return std::unexpected(Error("credential storage is not supported on this platform"));
}

Task<Result<void>> Platform::delete_credentials(std::string) {
  co_return std::unexpected(Error("credential storage is not supported on this platform"));
}

}  // namespace vexa
