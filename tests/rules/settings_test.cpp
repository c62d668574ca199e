/*
 * Tests the text form of the settings file, written by write_settings_text and read back by
 * read_settings_text. It then tests the functions that keep settings.json and a photos folder
 * under the folder named by APPDATA. The text tests pin the exact layout, the escaping, how radii
 * are written, which partial or array-shaped inputs are accepted and which reject the whole file.
 * The OnDisk tests point APPDATA at a fresh temporary folder for each test and remove it
 * afterwards, so every test starts from an empty folder. They cover a missing APPDATA, atomic
 * replacement, size limits, non-regular files, leftover temporary files and photo pruning.
 */
#include "settings.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "api/session.h"
#include "uuid.h"

namespace fs = std::filesystem;

namespace sorvane {
namespace {

// The palette block a default RememberedRestaurant writes, indented four spaces and ending in a
// comma. It is spliced into expected texts between tagline and cover.
const char* const default_palette_text =
    "    \"palette\": {\n"
    "      \"primary\": \"#C8E01B\",\n"
    "      \"primary_contrast\": \"#0B0D08\",\n"
    "      \"background\": \"#080808\",\n"
    "      \"surface\": \"#121212\",\n"
    "      \"surface_alt\": \"#1B1B1B\",\n"
    "      \"text\": \"#F5F3EC\",\n"
    "      \"text_muted\": \"#A5A29A\",\n"
    "      \"border\": \"#2A2A2A\",\n"
    "      \"accent\": \"#C9A227\",\n"
    "      \"radius\": 20.0,\n"
    "      \"dark\": true\n"
    "    },\n";

// Every field is set. The name holds a quote, a backslash, a newline, a tab, a control byte and a
// slash to exercise escaping. The radius 12.5 is exact in a float, so it survives a round trip.
Settings full_settings() {
  RememberedRestaurant r;
  r.name = "Caf\u00E9 \"Nord\"\\\n\t\x01/";
  r.tagline = "Good food";
  r.palette.primary = "#fff";
  r.palette.radius = 12.5f;
  r.palette.dark = false;
  r.cover = "https://pos.example/cover.jpg?v=2";
  return Settings{.server = "https://pos.example", .email = "ana@example.com", .restaurant = r};
}

// Keys come in a fixed order with two-space indentation. Absent optionals are written as null, and
// the text has no final newline.
TEST(SettingsText, ExactForm) {
  const std::string expected = std::string(
      "{\n"
      "  \"server\": \"https://pos.example\",\n"
      "  \"email\": null,\n"
      "  \"restaurant\": {\n"
      "    \"name\": \"Caf\u00E9\",\n"
      "    \"tagline\": null,\n") +
      default_palette_text +
      "    \"cover\": null,\n"
      "    \"logo\": \"https://pos.example/logo.png\"\n"
      "  }\n"
      "}";
  RememberedRestaurant r;
  r.name = "Caf\u00E9";
  r.logo = "https://pos.example/logo.png";
  EXPECT_EQ(write_settings_text(Settings{.server = "https://pos.example", .restaurant = r}), expected);
  // With no restaurant the whole restaurant value is null, so no palette is written.
  EXPECT_EQ(write_settings_text(Settings{}), "{\n  \"server\": null,\n  \"email\": null,\n  \"restaurant\": null\n}");
}

TEST(SettingsText, EscapesAndRadii) {
  const std::string text = write_settings_text(full_settings());
  EXPECT_NE(text.find("\"name\": \"Caf\u00E9 \\\"Nord\\\"\\\\\\n\\t\\u0001/\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"radius\": 12.5,"), std::string::npos) << text;
  struct Case {
    float radius;
    const char* written;
  };
  // A whole radius still gets a decimal place ("20.0"). 31.999998 needs every digit shown so that
  // reading it back gives the same float.
  for (const Case& c : {Case{20.0f, "20.0"}, Case{0.1f, "0.1"}, Case{0.0f, "0.0"}, Case{31.999998f, "31.999998"}}) {
    Settings s{.restaurant = RememberedRestaurant{}};
    s.restaurant->palette.radius = c.radius;
    const std::string written = write_settings_text(s);
    EXPECT_NE(written.find(std::string("\"radius\": ") + c.written + ","), std::string::npos) << written;
    // Reading each written text must give back equal settings, which requires the written radius
    // to round-trip exactly.
    EXPECT_EQ(read_settings_text(written), s) << written;
  }
}

TEST(SettingsText, RoundTrip) {
  const Settings settings = full_settings();
  EXPECT_EQ(read_settings_text(write_settings_text(settings)), settings);
  // Empty settings round-trip through their all-null form.
  EXPECT_EQ(read_settings_text(write_settings_text(Settings{})), Settings{});
}

// Missing keys keep their defaults and null means absent. Each row compares the whole Settings
// value.
TEST(SettingsText, ReadsPartialFiles) {
  struct Case {
    const char* what;
    const char* text;
    Settings settings;
  };
  RememberedRestaurant empty_restaurant;
  RememberedRestaurant primary_only;
  primary_only.palette.primary = "#123456";
  RememberedRestaurant integer_radius;
  integer_radius.palette.radius = 12.0f;
  RememberedRestaurant array_form;
  array_form.name = "Nord";
  array_form.palette.primary = "#abc";
  // Builds settings holding only a restaurant with the given radius.
  auto with_radius = [](float radius) {
    RememberedRestaurant r;
    r.palette.radius = radius;
    return Settings{.restaurant = r};
  };
  constexpr float infinity = std::numeric_limits<float>::infinity();
  // Rows show the following: an integer radius reads as a float. Unknown keys of any shape are
  // skipped, even when repeated ("x" twice) or when an object nested inside one holds a known name
  // ("w"). The array form gives the fields by position in the object form's order: server, email,
  // restaurant, and within the restaurant name, tagline, palette.
  const Case cases[] = {
      {"empty object", "{}", Settings{}},
      {"nulls", "{\"server\": null, \"email\": null, \"restaurant\": null}", Settings{}},
      {"empty restaurant", "{\"restaurant\": {}}", Settings{.restaurant = empty_restaurant}},
      {"primary only", "{\"restaurant\": {\"palette\": {\"primary\": \"#123456\"}}}", Settings{.restaurant = primary_only}},
      {"integer radius", "{\"restaurant\": {\"palette\": {\"radius\": 12}}}", Settings{.restaurant = integer_radius}},
      {"unknown keys skipped",
       "{\"x\": 1, \"y\": \"t\", \"z\": [1, {\"a\": []}], \"w\": {\"server\": 5}, \"server\": \"s\", \"x\": null}",
       Settings{.server = "s"}},
      {"array forms", "[\"s\", null, [\"Nord\", null, [\"#abc\"]]]",
       Settings{.server = "s", .restaurant = array_form}},
      {"white space around", " \t\r\n{}\n\n ", Settings{}},
      // The radius is the nearest 32-bit float of the number, with no bounds.
      {"radius above the theme bound", "{\"restaurant\": {\"palette\": {\"radius\": 40}}}", with_radius(40.0f)},
      {"radius below the theme bound", "{\"restaurant\": {\"palette\": {\"radius\": -5}}}", with_radius(-5.0f)},
      {"radius between two floats", "{\"restaurant\": {\"palette\": {\"radius\": 0.1}}}", with_radius(0.1f)},
      {"radius beyond any float", "{\"restaurant\": {\"palette\": {\"radius\": 1e300}}}", with_radius(infinity)},
      {"radius beyond any float, negative", "{\"restaurant\": {\"palette\": {\"radius\": -1e300}}}",
       with_radius(-infinity)},
      {"colours are not checked here", "{\"restaurant\": {\"palette\": {\"primary\": \"red\"}}}",
       [] {
         // Built in an immediately invoked lambda so the row can be initialised in place.
         RememberedRestaurant r;
         r.palette.primary = "red";
         return Settings{.restaurant = r};
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(read_settings_text(c.text), c.settings) << c.what;
}

// Each of these makes read_settings_text return nothing rather than a partial result. A known key
// may not repeat even when its first value is null, unlike unknown keys above. A null palette or
// name is refused even though a null restaurant is accepted. An array longer than the field list,
// text cut short, and a bare top-level null are all refused.
TEST(SettingsText, RejectsWholeFile) {
  const char* const cases[] = {
      "",
      "\xEF\xBB\xBF{}",                                  // byte-order mark
      "{} x",                                            // trailing text
      "{}{}",
      "{\"server\": \"a\", \"server\": \"b\"}",          // duplicate key
      "{\"server\": null, \"server\": \"b\"}",
      "{\"restaurant\": {\"name\": null}}",
      "{\"restaurant\": {\"palette\": {\"radius\": \"12\"}}}",
      "{\"restaurant\": {\"palette\": {\"radius\": null}}}",
      "{\"restaurant\": {\"palette\": {\"dark\": 1}}}",
      "{\"restaurant\": {\"palette\": {\"text\": 5}}}",
      "{\"restaurant\": {\"palette\": null}}",
      "{\"restaurant\": \"Nord\"}",
      "{\"server\": 5}",
      "[\"s\", null, null, null]",                       // longer array than fields
      "{\"email\": \"\xFF\"}",                           // not UTF-8
      "{\"server\": \"a\"",
      "null",
  };
  for (const char* text : cases) EXPECT_EQ(read_settings_text(text), std::nullopt) << text;
}

// Clamping happens here rather than when reading, where 40 and -5 pass through unchanged. Values
// are held to 0 through 32. NaN gives 20, the radius a default palette writes, and infinity gives
// 32.
TEST(SettingsText, ClampsRadius) {
  EXPECT_EQ(clamp_palette_radius(40), 32.0f);
  EXPECT_EQ(clamp_palette_radius(-5), 0.0f);
  EXPECT_EQ(clamp_palette_radius(15.5), 15.5f);
  EXPECT_EQ(clamp_palette_radius(std::numeric_limits<double>::quiet_NaN()), 20.0f);
  EXPECT_EQ(clamp_palette_radius(std::numeric_limits<double>::infinity()), 32.0f);
}

TEST(PhotoFiles, Names) {
  // These expected names pin the exact naming function, so any change to how photos are named on
  // disk shows up here.
  EXPECT_EQ(photo_file_name(""), "cbf29ce484222325");
  EXPECT_EQ(photo_file_name("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(photo_file_name("foobar"), "85944171f73967e8");
  EXPECT_EQ(photo_file_name("https://x/a.jpg"), photo_file_name("https://x/a.jpg"));
  // A different query gives a different file, so each version of a photo is stored apart.
  EXPECT_NE(photo_file_name("https://x/a.jpg"), photo_file_name("https://x/a.jpg?v=2"));
  // The cover comes before the logo, and absent ones are left out.
  EXPECT_EQ(remembered_photo_urls("c", "l"), (std::vector<std::string>{"c", "l"}));
  EXPECT_EQ(remembered_photo_urls(std::nullopt, "l"), (std::vector<std::string>{"l"}));
  EXPECT_TRUE(remembered_photo_urls(std::nullopt, std::nullopt).empty());
}

// ---- on disk, under a private APPDATA ------------------------------------------------------------

void set_appdata(const std::optional<fs::path>& value) {
#if defined(_WIN32)
  // An empty value removes the variable on Windows, which is why nullopt is passed as L"".
  _wputenv_s(L"APPDATA", value ? value->c_str() : L"");
#else
  if (value) {
    // The third argument overwrites any value already set.
    setenv("APPDATA", value->c_str(), 1);
  } else {
    unsetenv("APPDATA");
  }
#endif
}

std::string read_text(const fs::path& path) {
  // Binary mode avoids newline translation. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
  // Binary mode writes the bytes exactly, which the size-limit cases rely on.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorted so comparisons do not depend on directory iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

class OnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new UUID per test keeps runs from sharing a folder.
    root = fs::temp_directory_path() / ("sorvane-rules-" + new_uuid_v4());
    fs::create_directories(root);
    // Every settings and photo location is derived from APPDATA, so this confines the code under
    // test to root.
    set_appdata(root);
  }
  void TearDown() override {
    // APPDATA is cleared before deleting root. The error_code overload keeps a failed removal from
    // throwing out of TearDown.
    set_appdata(std::nullopt);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The folder name settings_path and photos_dir are expected to use, as the Locations test pins.
  fs::path folder() const { return root / "Sorvane POS"; }
  fs::path photos() const { return folder() / "photos"; }

  fs::path root;
};

TEST_F(OnDisk, Locations) {
  EXPECT_EQ(settings_path(), root / "Sorvane POS" / "settings.json");
  EXPECT_EQ(photos_dir(), root / "Sorvane POS" / "photos");
}

// The loop runs once with APPDATA unset and once set to an empty path. Both mean there is no
// location: saving, storing and pruning do nothing, and loading gives nothing.
TEST_F(OnDisk, NoAppdataTouchesNothing) {
  for (bool unset : {true, false}) {
    if (unset) {
      set_appdata(std::nullopt);
    } else {
      set_appdata(fs::path());
    }
    EXPECT_EQ(settings_path(), std::nullopt);
    EXPECT_EQ(photos_dir(), std::nullopt);
    save_settings(full_settings());
    store_photo("https://x/a.png", std::vector<uint8_t>{1, 2, 3});
    prune_photo_cache({});
    EXPECT_EQ(load_settings(), std::nullopt);
    EXPECT_EQ(load_cached_photo("https://x/a.png"), std::nullopt);
  }
  // root still being empty shows nothing was created under it in either pass.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(OnDisk, SaveThenLoad) {
  EXPECT_EQ(load_settings(), std::nullopt);
  const Settings settings = full_settings();
  save_settings(settings);
  EXPECT_EQ(load_settings(), settings);
  // The file holds exactly what write_settings_text produces.
  EXPECT_EQ(read_text(folder() / "settings.json"), write_settings_text(settings));
  // A later save replaces the file whole and leaves no temporary file beside it.
  save_settings(Settings{.email = "b@example.com"});
  EXPECT_EQ(load_settings(), (Settings{.email = "b@example.com"}));
  // Only settings.json remains, so no temporary file from either save is left.
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"settings.json"}));
}

TEST_F(OnDisk, UnreadableFileReadsAsAbsentAndIsLeftAlone) {
  fs::create_directories(folder());
  // Trailing text makes the whole file unreadable. Loading must neither rewrite nor remove it.
  write_text(folder() / "settings.json", "{\"server\": \"a\"} trailing");
  EXPECT_EQ(load_settings(), std::nullopt);
  EXPECT_EQ(read_text(folder() / "settings.json"), "{\"server\": \"a\"} trailing");
}

TEST_F(OnDisk, ReadsOnlyRegularFilesWithinTheirLimits) {
  fs::create_directories(photos());
  const std::string address = "https://x/cover.jpg";
  const fs::path photo = photos() / photo_file_name(address);
  const std::string settings_text = write_settings_text(full_settings());
  // Pads with trailing spaces, which the reader accepts as white space, up to an exact byte size.
  // The size must not be smaller than the text.
  auto padded = [&](size_t size) { return settings_text + std::string(size - settings_text.size(), ' '); };

  struct Case {
    const char* what;
    std::function<void()> place;  // puts something where the files are read
    bool settings_read;
    bool photo_read;
  };
  const Case cases[] = {
      {"folders in the files' places",
       [&] {
         fs::create_directories(folder() / "settings.json" / "inner");
         fs::create_directories(photo / "inner");
       },
       false, false},
      {"files at their limits",
       [&] {
         // The limits are inclusive: a file of exactly the limit is read, and one byte more is
         // refused.
         write_text(folder() / "settings.json", padded(settings_file_limit));
         write_text(photo, std::string(photo_answer_limit, 'p'));
       },
       true, true},
      {"files a byte over their limits",
       [&] {
         write_text(folder() / "settings.json", padded(settings_file_limit + 1));
         write_text(photo, std::string(photo_answer_limit + 1, 'p'));
       },
       false, false},
#if !defined(_WIN32)
      // Opening a FIFO for reading would wait for a writer that never comes.
      {"FIFOs in the files' places",
       [&] {
         // The FIFO case passes only if the loaders refuse a file that is not regular without
         // blocking on it.
         ASSERT_EQ(::mkfifo((folder() / "settings.json").c_str(), 0600), 0);
         ASSERT_EQ(::mkfifo(photo.c_str(), 0600), 0);
       },
       false, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears whatever the previous case left, whether a file, a folder or a FIFO.
    fs::remove_all(folder() / "settings.json");
    fs::remove_all(photo);
    c.place();
    EXPECT_EQ(load_settings().has_value(), c.settings_read);
    EXPECT_EQ(load_cached_photo(address).has_value(), c.photo_read);
  }
}

TEST_F(OnDisk, SaveRemovesOnlyItsOwnLeftoverTemporaryFiles) {
  fs::create_directories(folder());
  // Names a save treats as its own: "settings.json.tmp-" followed by exactly sixteen lower-case
  // hexadecimal digits. Their half-written content shows they are removed, not read.
  const std::vector<std::string> ours = {"settings.json.tmp-00112233445566aa", "settings.json.tmp-fedcba9876543210"};
  // Each of these differs from that pattern in one way, so all of them survive the save.
  const std::vector<std::string> others = {
      "settings.json.tmp-FFEEDDCCBBAA9988",   // upper case: never made by a save
      "settings.json.tmp-0011223344",         // too short
      "settings.json.tmp-00112233445566aa0",  // too long
      "settings.json.tmp-00112233445566ag",   // not hexadecimal
      "settings.json.bak",
      "other.json.tmp-00112233445566aa",
  };
  for (const auto& name : ours) write_text(folder() / name, "{\"server\": \"half");
  for (const auto& name : others) write_text(folder() / name, "x");
  // This folder matches the pattern but is not a file, so the save leaves it alone.
  fs::create_directories(folder() / "settings.json.tmp-0123456789abcdef");  // a folder, not a file
  save_settings(full_settings());

  std::vector<std::string> expected = others;
  expected.push_back("settings.json");
  expected.push_back("settings.json.tmp-0123456789abcdef");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder()), expected);
  EXPECT_EQ(load_settings(), full_settings());
}

TEST_F(OnDisk, FailedReplaceKeepsTheOldFile) {
  const fs::path target = root / "kept.bin";
  write_text(target, "old");
  // A folder stands where the new file would go: the rename fails.
  const fs::path blocked = root / "blocked";
  fs::create_directories(blocked / "inner");
  // The rename onto a folder that is not empty fails. The call returns false and the folder keeps
  // its contents.
  EXPECT_FALSE(replace_file_atomically(blocked, std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_TRUE(fs::is_directory(blocked / "inner"));
  EXPECT_TRUE(replace_file_atomically(target, std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(read_text(target), "new");
  // A missing parent folder also gives false.
  EXPECT_FALSE(replace_file_atomically(root / "missing" / "x.bin", std::vector<uint8_t>{1}));
  // Only the two entries made by the test remain, so neither failure left a temporary file in
  // root.
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"blocked", "kept.bin"}));
}

TEST_F(OnDisk, PhotoStoreAndLoad) {
  const std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', 0, 1, 2};
  store_photo("https://x/logo.png", bytes);
  EXPECT_EQ(load_cached_photo("https://x/logo.png"), bytes);
  EXPECT_EQ(names_in(photos()), (std::vector<std::string>{photo_file_name("https://x/logo.png")}));
  // Storing again under the same address replaces the one file in place.
  store_photo("https://x/logo.png", std::vector<uint8_t>{7});
  EXPECT_EQ(load_cached_photo("https://x/logo.png"), (std::vector<uint8_t>{7}));
  EXPECT_EQ(load_cached_photo("https://x/other.png"), std::nullopt);
}

// Pruning removes only regular files that are not named after a remembered address. Subfolders
// with their contents and symbolic links stay, and the file a link points to is untouched.
TEST_F(OnDisk, PruneKeepsOnlyRememberedPhotosAndPlainFiles) {
  const std::string cover = "https://x/cover.jpg";
  store_photo(cover, std::vector<uint8_t>{1});
  store_photo("https://x/old-logo.png", std::vector<uint8_t>{2});
  std::string upper = photo_file_name(cover);
  // The cover's file name in capitals, used below to test that names are compared exactly.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_text(photos() / "stray.txt", "x");
  fs::create_directories(photos() / "sub");
  write_text(photos() / "sub" / "inside.txt", "keep me");
  // A file outside the cache, reachable through a link inside it.
  const fs::path outside = root / "outside.txt";
  write_text(outside, "not ours");
  bool have_link = true;
  try {
    fs::create_symlink(outside, photos() / "link");
  } catch (const fs::filesystem_error&) {
    have_link = false;  // Wine and unprivileged Windows may refuse symbolic links
  }
  // On a file system that ignores case, the capitalised name already is the cover file. So the
  // extra file is written only where case matters, and there it must be pruned.
  const bool case_sensitive = !fs::exists(photos() / upper);
  if (case_sensitive) write_text(photos() / upper, "same name in capitals");

  // Only the cover is remembered.
  prune_photo_cache(remembered_photo_urls(cover, std::nullopt));

  std::vector<std::string> expected = {photo_file_name(cover), "sub"};
  if (have_link) expected.push_back("link");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(photos()), expected);
  EXPECT_EQ(read_text(photos() / "sub" / "inside.txt"), "keep me");
  EXPECT_EQ(read_text(outside), "not ours");

  // With nothing remembered, even the cover's file goes.
  prune_photo_cache({});
  EXPECT_EQ(names_in(photos()), have_link ? (std::vector<std::string>{"link", "sub"}) : std::vector<std::string>{"sub"});
}

// The photos folder itself is a link to a folder elsewhere. Pruning must not delete the files
// found through it.
TEST_F(OnDisk, PruneNeverWalksThroughALinkedFolder) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  write_text(elsewhere / "precious.txt", "x");
  fs::create_directories(folder());
  try {
    fs::create_directory_symlink(elsewhere, photos());
  } catch (const fs::filesystem_error&) {
    // Without symbolic links the case cannot be set up, so the test is skipped instead of failing.
    GTEST_SKIP() << "symbolic links are not available here";
  }
  prune_photo_cache({});
  EXPECT_TRUE(fs::exists(elsewhere / "precious.txt"));
}

}  // namespace
}  // namespace sorvane
