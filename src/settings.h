// The settings file and the photo cache on disk: the records of "settings.json" (server, e-mail
// address and the remembered restaurant with its palette), their exact text form and reading
// rules, the file locations under APPDATA, and storing, loading and pruning the cached cover and
// logo. Every operation is silent: an unreadable file reads as absent, a failed write is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_value.h"

namespace sorvane {

struct ResolvedPalette;

// A restaurant's theme gives a corner radius within these bounds. The settings file keeps whatever
// radius it was given; the kit's radii and the screens' corners are bounded where they are made.
inline constexpr double palette_min_radius = 0.0;
inline constexpr double palette_max_radius = 32.0;
inline constexpr float palette_default_radius = 20.0f;

// The restaurant's colours as the texts they were read as (#RRGGBB in the default), its corner
// radius and whether it is dark. The member initialisers are the default palette.
struct Palette {
  std::string primary = "#C8E01B";
  std::string primary_contrast = "#0B0D08";
  std::string background = "#080808";
  std::string surface = "#121212";
  std::string surface_alt = "#1B1B1B";
  std::string text = "#F5F3EC";
  std::string text_muted = "#A5A29A";
  std::string border = "#2A2A2A";
  std::string accent = "#C9A227";
  float radius = palette_default_radius;
  bool dark = true;

  // The default palette.
  static Palette defaults() { return Palette{}; }
  // Defined with the theme rules (palette.cpp): the palette a restaurant's theme describes.
  static Palette from_theme_json(const std::optional<JsonValue>& theme);
  // Defined with the theme rules (palette.cpp): the nine colours parsed, invalid texts drawn in
  // the default colour of their field.
  ResolvedPalette resolve() const;

  friend bool operator==(const Palette&, const Palette&) = default;
};

// A theme's radius raised to at least 0 and lowered to at most 32 (a NaN gives the default radius).
float clamp_palette_radius(double radius);

struct RememberedRestaurant {
  std::string name;
  std::optional<std::string> tagline;
  Palette palette;
  std::optional<std::string> cover;  // absolute photo address
  std::optional<std::string> logo;   // absolute photo address
  friend bool operator==(const RememberedRestaurant&, const RememberedRestaurant&) = default;
};

struct Settings {
  std::optional<std::string> server;
  std::optional<std::string> email;
  std::optional<RememberedRestaurant> restaurant;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings file is read only when it is a regular file no larger than this; a cached photo
// only up to the photo download limit.
inline constexpr size_t settings_file_limit = 1024 * 1024;

// ---- locations (computed at every call; none when APPDATA is unset or empty) --------------------

std::optional<std::filesystem::path> settings_dir();
std::optional<std::filesystem::path> settings_path();
std::optional<std::filesystem::path> photos_dir();

// ---- the settings file ---------------------------------------------------------------------------

std::optional<Settings> load_settings();
void save_settings(const Settings& settings);

// The file's exact text: pretty JSON, every key written, absent values as null.
std::string write_settings_text(const Settings& settings);
// The file's reading rules; none for any fault (nothing of a faulty file is used).
std::optional<Settings> read_settings_text(std::string_view text);

// ---- the photo cache -----------------------------------------------------------------------------

// 64-bit FNV-1a of the address's bytes as 16 lower-case hexadecimal digits.
std::string photo_file_name(std::string_view address);
void store_photo(std::string_view address, std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> load_cached_photo(std::string_view address);
// The present ones of the two addresses, cover first.
std::vector<std::string> remembered_photo_urls(const std::optional<std::string>& cover,
                                               const std::optional<std::string>& logo);
std::vector<std::string> collect_photo_file_names(std::span<const std::string> addresses);
// Deletes every plain file directly in the photo cache folder that belongs to none of the kept
// addresses. Folders, links and whatever lies beyond them are never touched.
void prune_photo_cache(std::span<const std::string> keep);

// ---- disk helpers --------------------------------------------------------------------------------

// Writes `bytes` to a new temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a crash or power cut leaves either the old file or the new one, never a torn one.
// False (and no temporary file left behind) when any step fails. A process killed mid-write
// leaves its temporary file; the next save of the settings file removes those of that file.
bool replace_file_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace sorvane
