// The settings file and photo cache on disk. Nothing here reports a failure: the till starts as on
// first run when the file cannot be read, and keeps running as before when a write fails. Writes go
// through a temporary file and an atomic rename, so a crash mid-write never loses what was
// remembered.
#include "settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "api/json_reader.h"
#include "api/json_writer.h"
#include "api/session.h"
#include "unicode/unicode.h"
#include "uuid.h"

#if defined(_WIN32)
#include <windows.h>

#include "win32/handle.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace sorvane {
namespace {

constexpr std::string_view settings_folder_name = "Sorvane POS";
constexpr std::string_view settings_file_name = "settings.json";
constexpr std::string_view photos_folder_name = "photos";

// ---- reading rules -----------------------------------------------------------------------------

bool read_radius(JsonReader& reader, void* record) {
  JsonValue value;
  if (!reader.read(value)) return false;
  double radius = 0;
  if (!value.get_number(radius)) return reader.fail("invalid type, expected a number");
  // The nearest 32-bit float: a number beyond its range becomes an infinity, which the kit's
  // radii and the cards' corners bound like any other radius.
  static_cast<Palette*>(record)->radius = static_cast<float>(radius);
  return true;
}

}  // namespace

// Every field is defaulted: a missing key, or an array form that ends early, leaves the value that
// the record's member initialiser gives (absent, empty, or the default palette's).
const JsonRecord& json_record_of(std::type_identity<Palette>) {
  static constexpr JsonField fields[] = {
      json_field<&Palette::primary>("primary", Presence::defaulted),
      json_field<&Palette::primary_contrast>("primary_contrast", Presence::defaulted),
      json_field<&Palette::background>("background", Presence::defaulted),
      json_field<&Palette::surface>("surface", Presence::defaulted),
      json_field<&Palette::surface_alt>("surface_alt", Presence::defaulted),
      json_field<&Palette::text>("text", Presence::defaulted),
      json_field<&Palette::text_muted>("text_muted", Presence::defaulted),
      json_field<&Palette::border>("border", Presence::defaulted),
      json_field<&Palette::accent>("accent", Presence::defaulted),
      JsonField{"radius", Presence::defaulted, read_radius},
      json_field<&Palette::dark>("dark", Presence::defaulted),
  };
  static constexpr JsonRecord record{"Palette", fields};
  return record;
}

const JsonRecord& json_record_of(std::type_identity<RememberedRestaurant>) {
  static constexpr JsonField fields[] = {
      json_field<&RememberedRestaurant::name>("name", Presence::defaulted),
      json_field<&RememberedRestaurant::tagline>("tagline", Presence::defaulted),
      json_field<&RememberedRestaurant::palette>("palette", Presence::defaulted),
      json_field<&RememberedRestaurant::cover>("cover", Presence::defaulted),
      json_field<&RememberedRestaurant::logo>("logo", Presence::defaulted),
  };
  static constexpr JsonRecord record{"RememberedRestaurant", fields};
  return record;
}

const JsonRecord& json_record_of(std::type_identity<Settings>) {
  static constexpr JsonField fields[] = {
      json_field<&Settings::server>("server", Presence::defaulted),
      json_field<&Settings::email>("email", Presence::defaulted),
      json_field<&Settings::restaurant>("restaurant", Presence::defaulted),
  };
  static constexpr JsonRecord record{"Settings", fields};
  return record;
}

namespace {

// ---- writing -----------------------------------------------------------------------------------

void write_optional_string(JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.write_string(*value);
  } else {
    w.write_null();
  }
}

// The radius in the shortest text that reads back as the same 32-bit float. The writer formats
// doubles; the double nearest that short text has the same shortest form, so it is handed over.
void write_radius(JsonWriter& w, float radius) {
  if (!std::isfinite(radius)) {
    w.write_null();
    return;
  }
  const std::string text = fmt::format("{}", radius);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  w.write_double(value);
}

void write_palette(JsonWriter& w, const Palette& p) {
  w.begin_object();
  const std::pair<std::string_view, const std::string*> colours[] = {
      {"primary", &p.primary}, {"primary_contrast", &p.primary_contrast}, {"background", &p.background},
      {"surface", &p.surface}, {"surface_alt", &p.surface_alt},           {"text", &p.text},
      {"text_muted", &p.text_muted}, {"border", &p.border},               {"accent", &p.accent},
  };
  for (const auto& [key, value] : colours) {
    w.key(key);
    w.write_string(*value);
  }
  w.key("radius");
  write_radius(w, p.radius);
  w.key("dark");
  w.write_bool(p.dark);
  w.end_object();
}

// ---- files -------------------------------------------------------------------------------------

// Reads to the end through `read_some(buffer, size)`, which answers the bytes read (0 at the end) or
// none on an error. `size` is what the file measured when opened: one byte more is asked for, so a
// file that grew since is noticed and measured against the limit too.
template <class ReadSome>
std::optional<std::vector<uint8_t>> read_to_end(uint64_t size, size_t limit, ReadSome read_some) {
  if (size > limit) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
  size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (got > limit) return std::nullopt;
      bytes.resize(std::min(limit + 1, got * 2));
    }
    const std::optional<size_t> read = read_some(bytes.data() + got, bytes.size() - got);
    if (!read) return std::nullopt;
    if (*read == 0) break;
    got += *read;
  }
  if (got > limit) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// The whole content of a regular file of at most `limit` bytes; none for anything else (no file, a
// folder, a pipe or device in the file's place, a file too large, a read error).
#if defined(_WIN32)
std::optional<std::vector<uint8_t>> read_regular_file(const fs::path& path, size_t limit) {
  // Without backup semantics a folder does not open; a pipe or device is caught by its type.
  const win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
    return std::nullopt;
  }
  return read_to_end(static_cast<uint64_t>(size.QuadPart), limit,
                     [&](uint8_t* buffer, size_t wanted) -> std::optional<size_t> {
                       DWORD read = 0;
                       const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wanted, 1u << 30));
                       if (!ReadFile(file.get(), buffer, chunk, &read, nullptr)) return std::nullopt;
                       return read;
                     });
}
#else
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::vector<uint8_t>> read_regular_file(const fs::path& path, size_t limit) {
  // Opened without blocking: a FIFO in the file's place would otherwise wait for a writer forever.
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
  return read_to_end(static_cast<uint64_t>(info.st_size), limit,
                     [&](uint8_t* buffer, size_t wanted) -> std::optional<size_t> {
                       while (true) {
                         const ssize_t read = ::read(file.fd, buffer, wanted);
                         if (read >= 0) return static_cast<size_t>(read);
                         if (errno != EINTR) return std::nullopt;
                       }
                     });
}
#endif

bool create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec && fs::is_directory(folder, ec);
}

constexpr std::string_view temporary_marker = ".tmp-";
constexpr size_t temporary_random_bytes = 8;

fs::path temporary_beside(const fs::path& path) {
  std::array<uint8_t, temporary_random_bytes> random{};
  secure_random_bytes(random);
  std::string suffix;
  for (uint8_t b : random) suffix += fmt::format("{:02x}", b);
  fs::path temporary = path;
  temporary += fs::path(std::string(temporary_marker) + suffix);
  return temporary;
}

// A name `temporary_beside` gives `file_name`: the name, the marker and 16 lower-case hex digits.
// Compared as native strings, so a name the system cannot convert is simply not ours.
bool is_temporary_of(const fs::path& name, std::string_view file_name) {
  const fs::path::string_type prefix = fs::path(std::string(file_name) + std::string(temporary_marker)).native();
  const fs::path::string_type& text = name.native();
  if (text.size() != prefix.size() + 2 * temporary_random_bytes || text.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                     [](auto c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Judged without following links: a link (or, on Windows, any reparse point such as a junction) is
// neither a plain file nor a real folder, whatever it points at.
#if defined(_WIN32)
DWORD attributes_of(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

bool is_plain_file(const fs::path& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool is_real_folder(const fs::path& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}
#else
bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) && !ec;
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}
#endif

// Deletes a plain file; never a folder, never what a link points at.
void delete_plain_file(const fs::path& path) {
#if defined(_WIN32)
  DeleteFileW(path.c_str());
#else
  ::unlink(path.c_str());
#endif
}

// A save cut off between writing its temporary file and renaming it leaves that file behind; the
// next save takes away such leftovers of the settings file, and nothing else.
void remove_leftover_temporaries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& entry = it->path();
    if (!is_temporary_of(entry.filename(), settings_file_name)) continue;
    if (is_plain_file(entry)) delete_plain_file(entry);
  }
}

// Saves run one at a time, so one save never takes another's temporary file for a leftover.
std::mutex& settings_save_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

float clamp_palette_radius(double radius) {
  if (std::isnan(radius)) return palette_default_radius;
  if (radius < palette_min_radius) radius = palette_min_radius;
  if (radius > palette_max_radius) radius = palette_max_radius;
  return static_cast<float>(radius);
}

// ---- locations ---------------------------------------------------------------------------------

std::optional<fs::path> settings_dir() {
#if defined(_WIN32)
  // Read wide: the folder name need not be representable in the process's code page.
  const wchar_t* appdata = _wgetenv(L"APPDATA");
#else
  const char* appdata = std::getenv("APPDATA");
#endif
  if (appdata == nullptr || appdata[0] == 0) return std::nullopt;
  return fs::path(appdata) / settings_folder_name;
}

std::optional<fs::path> settings_path() {
  std::optional<fs::path> dir = settings_dir();
  if (!dir) return std::nullopt;
  return *dir / settings_file_name;
}

std::optional<fs::path> photos_dir() {
  std::optional<fs::path> dir = settings_dir();
  if (!dir) return std::nullopt;
  return *dir / photos_folder_name;
}

// ---- the settings file -------------------------------------------------------------------------

std::string write_settings_text(const Settings& settings) {
  JsonWriter w;
  w.begin_object();
  write_optional_string(w, "server", settings.server);
  write_optional_string(w, "email", settings.email);
  w.key("restaurant");
  if (const std::optional<RememberedRestaurant>& r = settings.restaurant) {
    w.begin_object();
    w.key("name");
    w.write_string(r->name);
    write_optional_string(w, "tagline", r->tagline);
    w.key("palette");
    write_palette(w, r->palette);
    write_optional_string(w, "cover", r->cover);
    write_optional_string(w, "logo", r->logo);
    w.end_object();
  } else {
    w.write_null();
  }
  w.end_object();
  return w.take();
}

std::optional<Settings> read_settings_text(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  std::expected<Settings, std::string> settings = read_json<Settings>(text);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

// The operations below are the till's whole road to its files; whatever the library beneath them
// throws (a path it cannot convert, memory) ends as "absent" or "not written", never in the caller.

std::optional<Settings> load_settings() {
  try {
    const std::optional<fs::path> path = settings_path();
    if (!path) return std::nullopt;
    const std::optional<std::vector<uint8_t>> bytes = read_regular_file(*path, settings_file_limit);
    if (!bytes) return std::nullopt;
    return read_settings_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } catch (...) {
    return std::nullopt;
  }
}

void save_settings(const Settings& settings) {
  try {
    const std::optional<fs::path> dir = settings_dir();
    if (!dir || !create_folder(*dir)) return;
    const std::string text = write_settings_text(settings);
    std::lock_guard lock(settings_save_mutex());
    remove_leftover_temporaries(*dir);
    replace_file_atomically(*dir / settings_file_name,
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  } catch (...) {
  }
}

// ---- the photo cache ---------------------------------------------------------------------------

std::string photo_file_name(std::string_view address) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (char c : address) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001B3ull;
  }
  return fmt::format("{:016x}", hash);
}

void store_photo(std::string_view address, std::span<const uint8_t> bytes) {
  try {
    const std::optional<fs::path> dir = photos_dir();
    if (!dir || !create_folder(*dir)) return;
    replace_file_atomically(*dir / photo_file_name(address), bytes);
  } catch (...) {
  }
}

std::optional<std::vector<uint8_t>> load_cached_photo(std::string_view address) {
  try {
    const std::optional<fs::path> dir = photos_dir();
    if (!dir) return std::nullopt;
    return read_regular_file(*dir / photo_file_name(address), photo_answer_limit);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string> remembered_photo_urls(const std::optional<std::string>& cover,
                                               const std::optional<std::string>& logo) {
  std::vector<std::string> urls;
  if (cover) urls.push_back(*cover);
  if (logo) urls.push_back(*logo);
  return urls;
}

std::vector<std::string> collect_photo_file_names(std::span<const std::string> addresses) {
  std::vector<std::string> names;
  names.reserve(addresses.size());
  for (const std::string& address : addresses) names.push_back(photo_file_name(address));
  return names;
}

void prune_photo_cache(std::span<const std::string> keep) try {
  const std::optional<fs::path> dir = photos_dir();
  if (!dir) return;
  // The folder itself must be a real folder: pruning through a link could delete files elsewhere.
  if (!is_real_folder(*dir)) return;
  // Compared as native strings: the kept names are ASCII, so a name that is not valid Unicode can
  // never equal one and needs no conversion.
  std::vector<fs::path::string_type> kept;
  for (const std::string& name : collect_photo_file_names(keep)) kept.push_back(fs::path(name).native());

  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    const fs::path::string_type name = entry.path().filename().native();
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    if (!is_plain_file(entry.path())) continue;
    delete_plain_file(entry.path());
  }
} catch (...) {
}

// ---- disk helpers ------------------------------------------------------------------------------

bool replace_file_atomically(const fs::path& path, std::span<const uint8_t> bytes) {
  const fs::path temporary = temporary_beside(path);
#if defined(_WIN32)
  win32::UniqueHandle file(
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  bool ok = true;
  for (std::span<const uint8_t> rest = bytes; ok && !rest.empty();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 30));
    DWORD written = 0;
    ok = WriteFile(file.get(), rest.data(), chunk, &written, nullptr) && written > 0;
    rest = rest.subspan(written);
  }
  ok = ok && FlushFileBuffers(file.get());
  // A refused close may mean the data never reached the disk.
  ok = file.close() && ok;
  ok = ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
#else
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (std::span<const uint8_t> rest = bytes; ok && !rest.empty();) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) rest = rest.subspan(static_cast<size_t>(written));
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk only with the folder's entry.
  const int dir_fd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
#endif
}

}  // namespace sorvane
