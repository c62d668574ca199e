// The headless platform.
#include "vexa/headless/headless_platform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vexa::headless {

namespace {

// One code point from UTF-8 at `i` (invalid bytes count as U+FFFD, one byte each).
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte sets the length: below 0x80 is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
  // 4. A continuation byte or 0xF8 and above gives 0 and counts as invalid. The caller must ensure
  // `i < s.size()`.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the string also becomes U+FFFD, consuming one byte.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // `0x7F >> len` keeps the payload bits of the lead byte: 0x1F for 2, 0x0F for 3 and 0x07 for 4.
  // For C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) {
      // Only the lead byte is consumed, so the bad byte is examined again as the start of the next
      // code point.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

}  // namespace

// ---- text system ----------------------------------------------------------------------------------

Result<void> HeadlessTextSystem::add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>>) { return {}; }

// Lists distinct families in the order they were first registered through `font_id`.
std::vector<std::string> HeadlessTextSystem::all_font_names() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& f : fonts_) {
    if (std::find(names.begin(), names.end(), f.family) == names.end()) names.push_back(f.family);
  }
  return names;
}

Result<FontId> HeadlessTextSystem::font_id(const Font& font) {
  std::lock_guard lock(mutex_);
  // A font's id is its index in `fonts_`. An equal font answers its existing id, and a new one is
  // appended, so ids stay stable.
  if (font.family.empty()) return std::unexpected(Error("Failed to select font: " + font.debug_string()));
  for (size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i] == font) return FontId{static_cast<uint32_t>(i)};
  }
  fonts_.push_back(font);
  return FontId{static_cast<uint32_t>(fonts_.size() - 1)};
}

FontMetrics HeadlessTextSystem::font_metrics(FontId) {
  FontMetrics m;
  m.units_per_em = static_cast<uint32_t>(headless_units_per_em);
  m.ascent = headless_ascent;
  // The descent constant is positive, so it is negated here to give the usual negative descent;
  // the bounding box starts at that depth.
  m.descent = -headless_descent;
  m.line_gap = 0;
  m.underline_position = -100;
  m.underline_thickness = 50;
  m.cap_height = 700;
  m.x_height = 500;
  m.bounding_box = {{0, -headless_descent}, {headless_advance, headless_ascent + headless_descent}};
  return m;
}

Result<BoundsF> HeadlessTextSystem::typographic_bounds(FontId, GlyphId) {
  return BoundsF{{0, 0}, {headless_advance, 700}};
}

Result<SizeF> HeadlessTextSystem::advance(FontId, GlyphId) { return SizeF{headless_advance, 0}; }

bool headless_font_has_char(std::string_view family, char32_t ch) {
  // Private-use characters are checked first, so even a " Latin" family lacks them.
  if (ch >= 0xE000 && ch <= 0xF8FF) return false;
  if (family.ends_with(headless_latin_suffix)) return ch <= headless_latin_last;
  return true;
}

GlyphId HeadlessTextSystem::glyph_locked(FontId font, char32_t ch) const {
  // An unknown font id is treated as an empty family name. That name has no " Latin" suffix, so
  // only private-use characters are missing for it.
  std::string_view family = font.value < fonts_.size() ? std::string_view(fonts_[font.value].family) : "";
  return headless_font_has_char(family, ch) ? static_cast<GlyphId>(ch) : 0;
}

std::optional<GlyphId> HeadlessTextSystem::glyph_for_char(FontId font, char32_t ch) {
  std::lock_guard lock(mutex_);
  return glyph_locked(font, ch);
}

void HeadlessTextSystem::fail_glyphs_above(std::optional<float> device_pixels) {
  // With no limit, infinity is stored, so no em size fails.
  failing_above_ = device_pixels.value_or(std::numeric_limits<float>::infinity());
}

Result<BoundsI> HeadlessTextSystem::glyph_raster_bounds(const RenderGlyphParams& p) {
  // Every request is counted, including spaces and failures.
  ++raster_bounds_requests_;
  if (p.glyph_id == U' ') return BoundsI{};
  float em = p.font_size * p.scale_factor;
  if (em > failing_above_) return std::unexpected(Error(fmt::format("no glyph of {} device pixels", em)));
  // At font size 16 and scale 2, em is 32, so the width is round(19.2) = 19 and the height is
  // round(22.4) = 22. The result is bounds {0, −22, 19×22}, lying above the baseline. Each side is
  // at least 1 pixel.
  int32_t w = std::max(1, static_cast<int32_t>(std::lround(em * 0.6f)));
  int32_t h = std::max(1, static_cast<int32_t>(std::lround(em * 0.7f)));
  return BoundsI{{0, -h}, {w, h}};
}

Result<RasterizedGlyph> HeadlessTextSystem::rasterize_glyph(const RenderGlyphParams& p, BoundsI bounds) {
  if (bounds.size.width <= 0 || bounds.size.height <= 0) return std::unexpected(Error("glyph bounds are empty"));
  // Emoji and subpixel glyphs use four bytes per pixel, while others use one coverage byte.
  size_t bpp = (p.is_emoji || p.subpixel_rendering) ? 4 : 1;
  RasterizedGlyph g;
  g.size = bounds.size;
  g.bytes.assign(static_cast<size_t>(bounds.size.width) * bounds.size.height * bpp, 255);
  if (p.subpixel_rendering && !p.is_emoji) {
    // For subpixel text, each fourth byte (index 3, 7, …) is zeroed and the other channels stay at
    // 255.
    for (size_t i = 3; i < g.bytes.size(); i += 4) g.bytes[i] = 0;
  }
  return g;
}

LineLayout HeadlessTextSystem::layout_line(std::string_view text, float font_size, std::span<const FontRun> runs) {
  LineLayout layout;
  layout.font_size = font_size;
  // With no runs, the layout keeps only its font size, and its length and width stay zero.
  if (runs.empty()) return layout;
  // Font size 10 gives an advance of 10 × 600 / 1000 = 6 per code point.
  float advance = font_size * headless_advance / headless_units_per_em;
  size_t offset = 0;
  float x = 0;
  // The lock is taken here because `glyph_locked` reads `fonts_`.
  std::lock_guard lock(mutex_);
  for (const auto& run : runs) {
    ShapedRun shaped{run.font_id, {}};
    // Each run covers `run.len` bytes from where the previous run ended, clamped to the text.
    size_t end = std::min(text.size(), offset + run.len);
    size_t i = offset;
    while (i < end) {
      size_t index = i;
      char32_t cp = next_code_point(text, i);
      // Each glyph records the byte offset where its code point starts, and its pen x.
      shaped.glyphs.push_back({glyph_locked(run.font_id, cp), {x, 0}, index, false});
      x += advance;
    }
    offset = end;
    layout.runs.push_back(std::move(shaped));
  }
  // The length is the whole text, even if the runs cover fewer bytes.
  layout.len = text.size();
  layout.width = x;
  layout.ascent = font_size * headless_ascent / headless_units_per_em;
  layout.descent = font_size * headless_descent / headless_units_per_em;
  return layout;
}

// ---- atlas ----------------------------------------------------------------------------------------

Result<std::optional<AtlasTile>> MemoryAtlas::get_or_insert_with(
    const AtlasKey& key, const std::function<Result<std::optional<AtlasPixels>>()>& build) {
  // `build` runs while the mutex is held, so it must not call back into this atlas.
  std::lock_guard lock(mutex_);
  // A stored key returns its tile without building, so `builds_` counts only misses.
  if (auto it = tiles_.find(key); it != tiles_.end()) return it->second.tile;
  ++builds_;
  auto pixels = build();
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  // A build that gives no pixels stores nothing, so the next request builds again.
  if (!*pixels) return std::optional<AtlasTile>();
  SizeI size = (*pixels)->size;
  if (size.width > 16384 || size.height > 16384) return std::unexpected(Error("failed to allocate"));
  auto kind = key.texture_kind();
  // Each texture kind packs on its own shelf.
  Shelf& shelf = shelves_[static_cast<size_t>(kind)];
  constexpr int32_t texture_width = 1024;
  // Tiles go left to right in rows 1024 wide. With x = 1000 and a tile 30 wide, 1030 > 1024, so
  // the tile starts a new row below the tallest tile of the previous row.
  if (shelf.x + size.width > texture_width) {
    shelf.x = 0;
    shelf.y += shelf.row_height;
    shelf.row_height = 0;
  }
  AtlasTile tile;
  tile.texture_id = {0, kind};
  tile.tile_id = next_tile_id_++;
  tile.bounds = {{shelf.x, shelf.y}, size};
  shelf.x += size.width;
  shelf.row_height = std::max(shelf.row_height, size.height);
  auto bytes = (*pixels)->bytes();
  tiles_.emplace(key, Entry{tile, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  return std::optional<AtlasTile>(tile);
}

void MemoryAtlas::remove(const AtlasKey& key) {
  std::lock_guard lock(mutex_);
  // The generation moves only when a tile was actually removed, so tiles cached elsewhere stay
  // valid otherwise.
  if (tiles_.erase(key) > 0) generation_.fetch_add(1, std::memory_order_release);
}

void MemoryAtlas::drop_all() {
  std::lock_guard lock(mutex_);
  tiles_.clear();
  // Rewinding the shelves lets new tiles start again at the top-left of each texture.
  for (Shelf& shelf : shelves_) shelf = Shelf{};
  generation_.fetch_add(1, std::memory_order_release);
}

size_t MemoryAtlas::tile_count() const {
  std::lock_guard lock(mutex_);
  return tiles_.size();
}

std::optional<std::vector<uint8_t>> MemoryAtlas::pixels(const AtlasKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = tiles_.find(key);
  if (it == tiles_.end()) return std::nullopt;
  return it->second.pixels;
}

// ---- windows --------------------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessPlatform& platform, WindowId id, WindowParams params)
    : platform_(platform), id_(id), bounds_(params.bounds) {
  if (params.titlebar && params.titlebar->title) title_ = *params.titlebar->title;
  active_ = params.focus;
  // The platform holds only this raw pointer; the destructor removes it.
  platform_.windows_.push_back(this);
}

HeadlessWindow::~HeadlessWindow() {
  // The window leaves the platform's list before the close callback runs, so the callback no
  // longer finds it through `window()`.
  std::erase(platform_.windows_, this);
  // Dropping the window closes it; the close callback runs once, as on a real platform.
  if (!closed_) {
    closed_ = true;
    if (auto cb = std::exchange(close_, nullptr)) cb();
  }
}

template <class F, class... A>
auto HeadlessWindow::call(std::function<F>& slot, A&&... args) {
  // While a callback runs, its slot is empty, so a re-entrant call to the same slot does nothing
  // and returns the default.
  auto taken = std::exchange(slot, nullptr);
  using R = decltype(taken(std::forward<A>(args)...));
  if (!taken) {
    // With no callback, the result is a default value: false for input and should-close, or an
    // empty optional.
    if constexpr (std::is_void_v<R>) return;
    else return R{};
  }
  struct PutBack {
    std::function<F>& slot;
    std::function<F>& taken;
    // The put-back also runs when the callback throws.
    ~PutBack() { slot = std::move(taken); }  // a callback stored meanwhile is dropped
  } put_back{slot, taken};
  return taken(std::forward<A>(args)...);
}

// The scale factor is kept and the resize callback runs, as on a platform resize.
void HeadlessWindow::resize(SizeF size) { simulate_resize(size, scale_factor_); }

std::shared_ptr<PlatformDisplay> HeadlessWindow::display() const { return platform_.display_; }

std::optional<oneshot::Receiver<size_t>> HeadlessWindow::prompt(PromptLevel, std::string_view, std::optional<std::string_view>,
                                                                std::span<const PromptButton>) {
  auto [tx, rx] = oneshot::channel<size_t>();
  // A second prompt replaces the first prompt's sender.
  prompt_ = std::move(tx);
  return std::move(rx);
}

bool HeadlessWindow::answer_prompt(size_t index) {
  if (!prompt_) return false;
  bool sent = prompt_->send(index);
  // The sender is reset, so a second answer returns false.
  prompt_.reset();
  return sent;
}

void HeadlessWindow::draw(const Scene& scene) {
  last_scene_ = scene;
  ++draw_count_;
}

void HeadlessWindow::simulate_frame(bool force) { call(request_frame_, RequestFrameOptions{false, force}); }

bool HeadlessWindow::simulate_input(PlatformInput event) {
  // Mouse position and modifiers are updated before the input callback, so the handler reads the
  // new state.
  if (auto p = event_position(event)) mouse_position_ = *p;
  std::visit(
      [&](const auto& e) {
        if constexpr (requires { e.modifiers; }) modifiers_ = e.modifiers;
      },
      event);
  // A positioned event other than an exit hovers the window first, so the hover callback runs
  // before the input callback.
  if (!std::holds_alternative<MouseExitEvent>(event) && event_position(event) && !hovered_) simulate_hover(true);
  return call(input_, std::move(event));
}

void HeadlessWindow::simulate_resize(SizeF size, float scale_factor) {
  bounds_.size = size;
  // The state is set before the callback, so `bounds()` and `scale_factor()` inside the callback
  // already report the new values.
  scale_factor_ = scale_factor;
  call(resize_, size, scale_factor);
}

void HeadlessWindow::simulate_active(bool active) {
  active_ = active;
  call(active_status_, active);
}

void HeadlessWindow::simulate_hover(bool hovered) {
  hovered_ = hovered;
  call(hover_status_, hovered);
}

bool HeadlessWindow::simulate_close() {
  if (closed_) return false;
  // If no should-close callback is set, the window always closes. If one is set, returning false
  // vetoes the close.
  if (should_close_ && !call(should_close_)) return false;
  closed_ = true;
  // Taking the close callback out means the destructor cannot run it a second time.
  if (auto cb = std::exchange(close_, nullptr)) cb();
  return true;
}

bool HeadlessWindow::simulate_typed_text(std::string_view text) {
  if (!input_handler_) return false;
  // One character at a time, as WM_CHAR would deliver them. The handler can be swapped out by a
  // frame drawn meanwhile, so it is looked up for every character.
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    (void)next_code_point(text, i);
    if (!input_handler_) return false;
    // Each call passes the bytes of one code point; an invalid byte is passed alone.
    input_handler_->replace_text_in_range(std::nullopt, text.substr(start, i - start));
  }
  return true;
}

// ---- accessibility --------------------------------------------------------------------------------

void HeadlessWindow::create_accessibility_adapter(AccessibilityActivationHandler activation,
                                                  AccessibilityActionHandler action,
                                                  AccessibilityDeactivationHandler deactivation) {
  accessibility_activation_ = std::move(activation);
  accessibility_action_ = std::move(action);
  accessibility_deactivation_ = std::move(deactivation);
  // A new adapter starts with no client and no applied updates, but the count of dropped updates
  // is kept.
  accessibility_client_ = false;
  accessibility_tree_ = AccessibilityTree();
  accessibility_updates_.clear();
}

bool HeadlessWindow::update_accessibility_tree(AccessibilityTreeUpdate update) {
  // A refusal is consumed by the update it refuses.
  if (std::exchange(refuse_accessibility_update_, false)) return false;
  if (!accessibility_client_) {
    ++dropped_accessibility_updates_;
    // An update with no client listening is accepted (true) but only counted.
    return true;
  }
  accessibility_tree_.apply(update);
  accessibility_updates_.push_back(std::move(update));
  return true;
}

bool HeadlessWindow::simulate_accessibility_client() {
  if (!accessibility_activation_) return false;
  // A second request from the same client keeps the existing tree and does not call activation
  // again.
  if (accessibility_client_) return true;
  accessibility_client_ = true;
  accessibility_tree_ = AccessibilityTree();
  // If activation gives no tree, the client's tree stays empty until updates arrive.
  if (auto tree = call(accessibility_activation_)) accessibility_tree_.apply(*tree);
  return true;
}

void HeadlessWindow::simulate_accessibility_action(AccessibilityActionRequest request) {
  call(accessibility_action_, std::move(request));
}

void HeadlessWindow::simulate_accessibility_client_gone() {
  if (!accessibility_client_) return;
  accessibility_client_ = false;
  call(accessibility_deactivation_);
}

// ---- the platform ---------------------------------------------------------------------------------

HeadlessPlatform::HeadlessPlatform(TestDispatcher::Mode mode) : dispatcher_(std::make_shared<TestDispatcher>(mode)) {}

void HeadlessPlatform::run(std::function<void()> on_finish_launching) {
  // The launch callback runs before the first dispatch, so work it queues runs in the first pass.
  on_finish_launching();
  while (!quit_requested_) {
    dispatcher_->run_until_parked();
    // The loop iterates over a copy, because a frame may open or close windows.
    for (auto* w : std::vector(windows_)) w->simulate_frame();
    if (dispatcher_->mode() == TestDispatcher::Mode::deterministic && !quit_requested_) {
      // Nothing can change any more without the clock: let due timers run, or stop.
      if (dispatcher_->pending_timers() == 0) break;
      dispatcher_->advance_clock(std::chrono::milliseconds(16));
    } else if (!quit_requested_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The quit callback's result is ignored.
  if (auto cb = quit_callback_) cb();
}

void HeadlessPlatform::quit() { quit_requested_ = true; }

std::optional<WindowId> HeadlessPlatform::active_window() {
  for (auto* w : windows_) {
    // Windows are checked in opening order, and `activate` does not deactivate others, so this
    // returns the first active window.
    if (w->is_active()) return w->id();
  }
  return std::nullopt;
}

Result<std::unique_ptr<PlatformWindow>> HeadlessPlatform::open_window(WindowId id, WindowParams params) {
  if (fail_next_window_) {
    // The stored failure is used once and then cleared.
    Error e = std::move(*fail_next_window_);
    fail_next_window_.reset();
    return std::unexpected(std::move(e));
  }
  if (params.kind == WindowKind::popup) return std::unexpected(Error("popups are not supported on this platform"));
  // The window registers itself with this platform in its constructor.
  return std::unique_ptr<PlatformWindow>(std::make_unique<HeadlessWindow>(*this, id, std::move(params)));
}

HeadlessWindow* HeadlessPlatform::window(WindowId id) const {
  for (auto* w : windows_) {
    if (w->id() == id) return w;
  }
  return nullptr;
}

namespace {

class UsLayout final : public PlatformKeyboardLayout {
 public:
  std::string id() const override { return "00000409"; }
  std::string name() const override { return "US"; }
};

class IdentityMapper final : public PlatformKeyboardMapper {
 public:
  KeybindingKeystroke map_keystroke(Keystroke k, bool) const override {
    KeybindingKeystroke out;
    // The display fields are copied before `k` is moved into `inner`.
    out.display_modifiers = k.modifiers;
    out.display_key = k.key;
    out.inner = std::move(k);
    return out;
  }
};

}  // namespace

std::unique_ptr<PlatformKeyboardLayout> HeadlessPlatform::keyboard_layout() { return std::make_unique<UsLayout>(); }
std::shared_ptr<PlatformKeyboardMapper> HeadlessPlatform::keyboard_mapper() { return std::make_shared<IdentityMapper>(); }

}  // namespace vexa::headless
