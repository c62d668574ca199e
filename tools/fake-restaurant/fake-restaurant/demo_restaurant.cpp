// The demo restaurant: a coherent staff API over an in-memory restaurant. Deterministic: the same
// requests always give the same answers (ids, codes, tokens and photos are counted, not random),
// except that a ticket's age grows with the clock, as a real one's does.
#include "fake-restaurant/demo_restaurant.h"

#include <httplib.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace fake {

// ---- a small JSON value for request bodies ---------------------------------------------------------

namespace {

// A JSON value for request bodies. It can be null, bool, number, string, array or object. An
// object is an ordered list of key–value pairs, so it keeps the order the keys were written in and
// can hold the same key twice.
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::vector<std::pair<std::string, Json>>> v;
  // Looks up a member by key and returns a pointer into this value. It returns nullptr when this
  // value is not an object or has no such key. The scan is linear and the first matching key wins
  // when a key appears twice.
  const Json* get(std::string_view key) const {
    auto* members = std::get_if<std::vector<std::pair<std::string, Json>>>(&v);
    if (!members) return nullptr;
    for (const auto& [k, value] : *members) {
      if (k == key) return &value;
    }
    return nullptr;
  }
  // Each typed accessor returns nullptr when the variant holds another kind. That is why callers
  // write `get(k) ? get(k)->string() : nullptr` to read an optional typed field in one expression.
  const std::string* string() const { return std::get_if<std::string>(&v); }
  const double* number() const { return std::get_if<double>(&v); }
  const std::vector<Json>* array() const { return std::get_if<std::vector<Json>>(&v); }
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
};

// Recursive-descent parser over a string_view it does not own. The text must outlive the parser,
// and pos_ only ever moves forward through it.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}
  // Succeeds only when the whole text is one value plus trailing whitespace. For example, `{} x`
  // fails because pos_ stops at the `x`, not at the end.
  std::optional<Json> parse() {
    auto value = parse_value(0);
    skip();
    if (!value || pos_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  // Skips only the four JSON whitespace characters: space, newline, carriage return and tab.
  void skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }
  // Skips whitespace before testing, so callers can match punctuation that follows spaces. On a
  // mismatch it leaves pos_ after the skipped whitespace without consuming anything else.
  bool eat(char c) {
    skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Reads a quoted string, decoding escapes as it goes. The opening quote goes through eat, so
  // leading whitespace is allowed. The loop ends at the first quote that was not taken as part of
  // an escape.
  std::optional<std::string> parse_string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last character of the text has nothing to escape, so the string
      // fails.
      if (pos_ >= s_.size()) return std::nullopt;
      char e = s_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return std::nullopt;
          unsigned code = std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16);
          pos_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: out += e;
      }
    }
    // Reaching the end of the text without a closing quote fails. Otherwise the closing quote is
    // consumed on the next line.
    if (pos_ >= s_.size()) return std::nullopt;
    ++pos_;
    return out;
  }
  std::optional<Json> parse_value(int depth) {
    // Deeper nesting is rejected, which bounds the recursion at 65 levels whatever the input is.
    if (depth > 64) return std::nullopt;
    skip();
    if (pos_ >= s_.size()) return std::nullopt;
    char c = s_[pos_];
    if (c == '"') {
      auto s = parse_string();
      if (!s) return std::nullopt;
      return Json{std::move(*s)};
    }
    if (c == '{') {
      ++pos_;
      std::vector<std::pair<std::string, Json>> members;
      // An empty object `{}` is accepted right after the brace, before any key is required.
      if (eat('}')) return Json{std::move(members)};
      do {
        skip();
        auto key = parse_string();
        if (!key || !eat(':')) return std::nullopt;
        auto value = parse_value(depth + 1);
        if (!value) return std::nullopt;
        members.emplace_back(std::move(*key), std::move(*value));
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
      return Json{std::move(members)};
    }
    if (c == '[') {
      ++pos_;
      std::vector<Json> items;
      if (eat(']')) return Json{std::move(items)};
      do {
        auto value = parse_value(depth + 1);
        if (!value) return std::nullopt;
        items.push_back(std::move(*value));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
      return Json{std::move(items)};
    }
    // The literals are matched by prefix at pos_. Whatever follows the word is left for the
    // caller: parse() or the enclosing array or object rejects stray characters.
    for (auto [word, value] : {std::pair<std::string_view, Json>{"null", Json{nullptr}}, {"true", Json{true}}, {"false", Json{false}}}) {
      if (s_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return value;
      }
    }
    // A number is the longest run of characters from the number alphabet, handed to stod. stod
    // throws when the run has no leading number, such as `-` or `e`. The catch below turns that
    // into failure.
    std::size_t start = pos_;
    while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-' || s_[pos_] == '.' ||
                                s_[pos_] == 'e' || s_[pos_] == 'E' || s_[pos_] == '+')) {
      ++pos_;
    }
    if (start == pos_) return std::nullopt;
    try {
      return Json{std::stod(std::string(s_.substr(start, pos_ - start)))};
    } catch (...) {
      return std::nullopt;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Money text with up to two decimals ("12", "12.5", "12.50") in minor units.
std::optional<std::int64_t> parse_money(std::string_view text) {
  // An empty text fails. A sign or any other non-digit fails in the loops below.
  if (text.empty()) return std::nullopt;
  std::int64_t whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '.'; ++i) {
    // The bound is checked before multiplying. That keeps `whole` near 10^10 at most, far inside
    // int64, so the later `* 100` cannot overflow.
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || whole > 1'000'000'000) return std::nullopt;
    whole = whole * 10 + (text[i] - '0');
  }
  std::int64_t cents = 0;
  if (i < text.size()) {
    // Whatever follows the dot must be one or two digits. "12." and "12.345" both fail.
    std::string_view frac = text.substr(i + 1);
    if (frac.empty() || frac.size() > 2) return std::nullopt;
    for (char c : frac) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    // A single decimal digit means tenths. Tracing "12.5": whole is 12, frac is "5", cents is 50,
    // and the result is 1250. "12.05" gives 1205.
    cents = (frac[0] - '0') * 10 + (frac.size() == 2 ? frac[1] - '0' : 0);
  }
  return whole * 100 + cents;
}

// ---- the restaurant ---------------------------------------------------------------------------------

struct Dish {
  // All money is in minor units. `category` matches the id of an entry in State::categories.
  // `groups` lists the ids of the modifier groups offered with the dish. An empty `image` or
  // `description` is sent as null.
  std::uint64_t id;
  std::uint64_t category;
  std::string name;
  std::int64_t price;
  bool available;
  std::vector<std::uint64_t> groups;
  std::string image;
  std::string description;
  std::vector<std::string> tags;
  bool featured;
};

struct Mod {
  std::uint64_t id;
  std::string name;
  // Added to the dish's unit price once for each time the modifier is chosen.
  std::int64_t delta;
  bool is_default;
};

struct Group {
  std::uint64_t id;
  std::string name;
  // Reported to the client as min_select and max_select. answer() does not check them when an
  // order is placed.
  std::uint32_t min, max;
  std::vector<Mod> mods;
};

struct Line {
  std::string name;
  std::string image;
  std::uint32_t quantity;
  // Unit price plus modifier deltas, times the quantity.
  std::int64_t line_total;
  std::vector<std::string> modifiers;
};

// Amount due is total minus paid. The code is "A-" followed by the id, and payments find the order
// by that code.
struct OrderRecord {
  std::uint64_t id;
  std::string code;
  std::string type;
  std::optional<std::uint64_t> table;
  std::int64_t total = 0;
  // Rises with each payment. Once it reaches total, the order drops out of the open list.
  std::int64_t paid = 0;
  // Minutes it had waited when it was recorded; its age is that plus the minutes since.
  int elapsed = 0;
  std::chrono::steady_clock::time_point recorded = std::chrono::steady_clock::now();
  std::optional<std::string> customer;
  std::vector<Line> lines;
};

// `expected` starts at the opening cash and grows by each cash payment taken while the shift is
// open. `difference` is counted minus expected and is set only on close.
struct ShiftRecord {
  std::string status;
  std::int64_t opening;
  std::int64_t expected;
  std::optional<std::int64_t> difference;
};

struct Session {
  // The cookie form of the XSRF token, still percent-encoded. POST requests must send its decoded
  // form in X-XSRF-TOKEN.
  std::string xsrf_raw;
  bool signed_in = false;
};

constexpr std::string_view session_cookie = "sorvane_demo_session";

using Labels = std::vector<std::pair<std::uint64_t, std::string>>;

// Category ids 1 to 4 match the `category` field of make_dishes.
Labels make_categories() { return {{1, "Starters"}, {2, "Mains"}, {3, "Desserts"}, {4, "Drinks"}}; }
Labels make_tables() {
  return {{1, "T1"}, {2, "T2"}, {3, "T3"}, {4, "Terrace 1"}, {5, "Terrace 2"}, {6, "Bar"}};
}

std::vector<Group> make_groups() {
  return {
      {1, "Size", 1, 1, {{11, "Regular", 0, true}, {12, "Large", 250, false}}},
      {2, "Extras", 0, 3, {{21, "Extra cheese", 120, false}, {22, "Bacon", 180, false}, {23, "Fried egg", 150, false}, {24, "No onions", 0, false}}},
      {3, "Cooking", 1, 1, {{31, "Rare", 0, false}, {32, "Medium", 0, true}, {33, "Well done", 0, false}}},
      {4, "Milk", 0, 1, {{41, "Oat milk", 40, false}, {42, "Skimmed milk", 0, false}}},
      {5, "Sauces", 0, 0, {{51, "Aioli", 60, false}, {52, "Ketchup", 0, false}, {53, "Hot sauce", 30, false}}},
  };
}

// The dish images cover every extension render_photo knows: jpg, png, webp, gif and svg. Dish 104
// is sold out, so ordering it is refused. Dish 302 has no image and is sent with a null image.
std::vector<Dish> make_dishes() {
  return {
      {101, 1, "Tomato soup", 650, true, {}, "/photos/dish-101.jpg", "Slow-roasted tomatoes, basil oil.", {"vegetarian"}, false},
      {102, 1, "Calamari", 890, true, {5}, "/photos/dish-102.png", "Crisp squid rings with lemon.", {"popular"}, false},
      {103, 1, "Bruschetta", 720, true, {}, "/photos/dish-103.webp", "", {}, false},
      {104, 1, "Garden salad", 780, false, {2}, "/photos/dish-104.gif", "Leaves, radish, mustard dressing.", {}, false},
      {201, 2, "Harbour burger", 1450, true, {1, 2, 5}, "/photos/dish-201.jpg", "Beef, cheddar, pickles, brioche.", {}, true},
      {202, 2, "Ribeye steak", 2650, true, {3, 5}, "/photos/dish-202.png", "300 g, with fries.", {"popular"}, false},
      {203, 2, "Fish & chips", 1590, true, {1, 5}, "/photos/dish-203.webp?v=2", "", {}, false},
      {204, 2, "Mushroom risotto", 1380, true, {2}, "/photos/dish-204.svg", "Porcini, parmesan, thyme.", {"vegetarian"}, false},
      {301, 3, "Crème brûlée", 690, true, {}, "/photos/dish-301.jpg", "", {}, false},
      {302, 3, "Chocolate cake", 720, true, {}, "", "Dark chocolate, cream.", {}, false},
      {401, 4, "Espresso", 250, true, {4}, "/photos/dish-401.png", "", {}, false},
      {402, 4, "Latte", 380, true, {1, 4}, "/photos/dish-402.webp", "", {"popular"}, false},
      {403, 4, "Lemonade", 420, true, {1}, "/photos/dish-403.gif", "", {}, false},
      {404, 4, "Sparkling water", 300, true, {}, "/photos/dish-404.svg", "", {}, false},
  };
}

// The large face: what a big restaurant's till meets at the height of service.
constexpr std::size_t large_category_count = 40;
// Sizes of the large face. The 300 tickets all come from make_large.
constexpr std::size_t large_dish_count = 2000;
constexpr std::size_t large_table_count = 60;
constexpr std::size_t large_open_ticket_count = 300;

Labels make_large_categories() {
  // The list must hold at least large_category_count names, because the loop below indexes it up
  // to that count.
  const char* names[] = {"Starters", "Soups", "Salads", "Raw bar", "Oysters", "Small plates", "Breads", "Dips",
                         "Mains", "Grill", "Fish", "Shellfish", "Pasta", "Risotto", "Pizza", "Burgers",
                         "Vegetarian", "Vegan", "Sides", "Sauces", "Kids", "Lunch set", "Brunch", "Sandwiches",
                         "Desserts", "Ice cream", "Cheese", "Cakes", "Coffee", "Tea", "Juices", "Soft drinks",
                         "Water", "Beer", "Cider", "Red wine", "White wine", "Rosé", "Sparkling", "Cocktails"};
  Labels out;
  for (std::size_t i = 0; i < large_category_count; ++i) out.push_back({i + 1, names[i]});
  return out;
}

Labels make_large_tables() {
  Labels out;
  for (std::size_t i = 0; i < large_table_count; ++i) {
    // Indexes 0 to 39 become T1 to T40, 40 to 51 become Terrace 1 to 12, and 52 to 59 become Bar 1
    // to 8.
    std::string label = i < 40 ? "T" + std::to_string(i + 1)
                               : i < 52 ? "Terrace " + std::to_string(i - 39) : "Bar " + std::to_string(i - 51);
    out.push_back({i + 1, label});
  }
  return out;
}

// Derives each dish from its index i, so every run produces the same menu. Tracing i = 203: id
// 10203, category 4, and the name "Braised sea bass no. 2". The price is 450 + 50×18 = 1350. It is
// available because 203 % 23 is 19, has no groups, uses a .png image, has a description, is tagged
// popular because 203 % 7 is 0, and is not featured.
std::vector<Dish> make_large_dishes() {
  const char* cooked[] = {"Grilled", "Roasted", "Smoked", "Braised", "Crispy", "Charred", "Poached", "Baked",
                          "Pan-fried", "Slow-cooked"};
  const char* things[] = {"sea bass", "lamb shoulder", "aubergine", "chicken thigh", "pork belly", "cauliflower",
                          "octopus", "beetroot", "duck breast", "mushrooms", "salmon", "halloumi", "ribeye",
                          "squash", "mackerel", "leeks", "short rib", "fennel", "prawns", "celeriac"};
  std::vector<Dish> out;
  for (std::size_t i = 0; i < large_dish_count; ++i) {
    Dish d;
    d.id = 10000 + i;
    d.category = i % large_category_count + 1;
    d.name = std::string(cooked[i % 10]) + " " + things[(i / 10) % 20];
    // The cooked and thing pairs repeat every 200 dishes. The suffix keeps the later names
    // distinct from the first 200.
    if (i >= 200) d.name += " no. " + std::to_string(i / 200 + 1);
    d.price = static_cast<std::int64_t>(450 + 50 * (i % 37));
    d.available = i % 23 != 0;
    if (i % 4 == 0) d.groups = {1, 2};
    // When i is divisible by both 4 and 9, this replaces the groups set on the line above.
    if (i % 9 == 0) d.groups = {3, 5};
    d.image = "/photos/dish-" + std::to_string(d.id) + (i % 2 == 0 ? ".jpg" : ".png");
    d.description = i % 3 == 0 ? "" : "House stock, seasonal greens and a bright herb dressing.";
    if (i % 7 == 0) d.tags = {"popular"};
    d.featured = i % 31 == 0;
    out.push_back(std::move(d));
  }
  return out;
}

// ---- photos -----------------------------------------------------------------------------------------

struct Rgb {
  unsigned char r, g, b;
};

// An FNV-1a style hash of the name picks a stable colour. Each channel is kept within a band: red
// 80–229, green 60–209 and blue 40–189.
Rgb colour_of(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return {static_cast<unsigned char>(80 + h % 150), static_cast<unsigned char>(60 + (h >> 8) % 150),
          static_cast<unsigned char>(40 + (h >> 16) % 150)};
}

// Tightly packed RGB rows. The shade rises from 0 at the top-left corner toward 60 at the
// bottom-right. At 240×180 the last pixel gets 418×60/420 = 59. Each channel is clamped at 255.
std::vector<unsigned char> pixels(Rgb base, int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* p = &px[static_cast<std::size_t>((y * w + x) * 3)];
      int shade = (x + y) * 60 / (w + h);
      p[0] = static_cast<unsigned char>(std::min(255, base.r + shade));
      p[1] = static_cast<unsigned char>(std::min(255, base.g + shade));
      p[2] = static_cast<unsigned char>(std::min(255, base.b + shade / 2));
    }
  }
  return px;
}

// Sink for stb's write-to-function API. The context is the std::string that collects the encoded
// bytes.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// One photo in the format its extension names; none for an unknown one.
std::optional<std::pair<std::string, std::string>> render_photo(std::string_view file) {
  // The colour comes from the stem, so dish-101.jpg and dish-101.png share a colour. Any name with
  // a known extension renders, including logo.svg and avatar.png. The result pairs the file bytes
  // with their content type.
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view stem = file.substr(0, dot);
  std::string_view ext = file.substr(dot + 1);
  // Every raster photo is 240×180 with 3 bytes per pixel. The row stride passed to the encoders is
  // w * 3.
  const int w = 240, h = 180;
  Rgb colour = colour_of(stem);
  auto px = pixels(colour, w, h);
  std::string out;
  if (ext == "png") {
    stbi_write_png_to_func(append_bytes, &out, w, h, 3, px.data(), w * 3);
    return std::pair{out, std::string("image/png")};
  }
  if (ext == "jpg") {
    stbi_write_jpg_to_func(append_bytes, &out, w, h, 3, px.data(), 85);
    return std::pair{out, std::string("image/jpeg")};
  }
  if (ext == "webp") {
    uint8_t* encoded = nullptr;
    // WebP encoding allocates its own buffer. The bytes are copied into `out` before that buffer
    // is freed.
    std::size_t size = WebPEncodeRGB(px.data(), w, h, w * 3, 80.0f, &encoded);
    out.assign(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    return std::pair{out, std::string("image/webp")};
  }
  if (ext == "gif") {
    // A 1×1 GIF in the photo's colour: enough to tell the format by its signature.
    const unsigned char head[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0};
    out.assign(reinterpret_cast<const char*>(head), sizeof head);
    out += static_cast<char>(colour.r);
    out += static_cast<char>(colour.g);
    out += static_cast<char>(colour.b);
    const unsigned char tail[] = {0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
    out.append(reinterpret_cast<const char*>(tail), sizeof tail);
    return std::pair{out, std::string("image/gif")};
  }
  if (ext == "svg") {
    // The colour is filled in as a hex fill on the rectangle. 512 bytes holds the template plus
    // six hex digits.
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\" height=\"180\" viewBox=\"0 0 240 180\">"
                  "<rect width=\"240\" height=\"180\" rx=\"16\" fill=\"#%02x%02x%02x\"/>"
                  "<circle cx=\"120\" cy=\"90\" r=\"48\" fill=\"#ffffff\" fill-opacity=\"0.35\"/></svg>",
                  colour.r, colour.g, colour.b);
    return std::pair{std::string(buf), std::string("image/svg+xml")};
  }
  return std::nullopt;
}

// Splits the Cookie header on ';' and trims leading spaces from each pair. The first pair whose
// name matches wins, and its value is returned undecoded. Without a header, or without a match,
// the result is nullopt.
std::optional<std::string> cookie_value(const httplib::Request& req, std::string_view name) {
  std::string header = req.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// Turns each %XX into its byte, so "a%2Bb" becomes "a+b". Every other character is copied, so a
// literal '+' stays a '+' rather than becoming a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Sets the status and a JSON body together. Every API answer in answer() goes through here or
// message_reply.
void json_reply(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  // Exactly "application/json", so cpp-httplib gzips it for clients that ask.
  res.set_content(body, "application/json");
}

// The body is `{"message": ...}`, with the text quoted and escaped by quote().
void message_reply(httplib::Response& res, int status, std::string_view message) {
  json_reply(res, status, "{\"message\":" + quote(message) + "}");
}

}  // namespace

// ---- state ----------------------------------------------------------------------------------------------

struct DemoRestaurant::State {
  // Every field below is guarded by `mutex`. That includes the photo cache and the delays, which
  // handle() reads separately.
  DemoAccount account;
  std::mutex mutex;
  std::optional<std::int64_t> cash_limit;
  std::chrono::milliseconds payment_delay{0};
  std::chrono::milliseconds photo_delay{0};
  std::map<std::string, Session> sessions;
  std::uint64_t next_session = 1;
  std::vector<Group> groups = make_groups();
  std::vector<Dish> dishes = make_dishes();
  Labels categories = make_categories();
  Labels tables = make_tables();
  std::vector<OrderRecord> orders;
  // Order ids and codes count up from here: A-1001, A-1002 and so on.
  std::uint64_t next_order = 1001;
  // Lets a repeated order request with the same client_id return the first order instead of
  // creating another.
  std::map<std::string, std::uint64_t> orders_by_client_id;
  std::map<std::string, std::string> payments_by_key;  // idempotency key → answer body
  std::optional<ShiftRecord> shift;
  // Rendered photos by file name, holding the bytes and the content type. Each photo is rendered
  // at most once.
  std::map<std::string, std::pair<std::string, std::string>> photos;
  std::string name = "Harbour Kitchen";

  explicit State(DemoFace face) {
    // The large face replaces the menu, tables and tickets outright and skips the small face's two
    // seeded tickets.
    if (face == DemoFace::large) {
      make_large();
      return;
    }
    // Two tickets already open when the day starts.
    OrderRecord a{next_order, "A-" + std::to_string(next_order), "dine_in", 2};
    a.lines = {{"Harbour burger", "/photos/dish-201.jpg", 2, 2900, {"Regular", "Bacon"}},
               {"Lemonade", "/photos/dish-403.gif", 2, 840, {"Regular"}}};
    a.total = 3740;
    a.elapsed = 18;
    orders.push_back(a);
    ++next_order;
    // Ticket 1002 is a takeaway with 500 of its 1590 paid, so it opens with 1090 due.
    OrderRecord b{next_order, "A-" + std::to_string(next_order), "takeaway", std::nullopt};
    b.lines = {{"Fish & chips", "/photos/dish-203.webp", 1, 1590, {"Regular"}}};
    b.total = 1590;
    b.paid = 500;
    b.elapsed = 6;
    b.customer = "Mira";
    orders.push_back(b);
    ++next_order;
    if (face == DemoFace::banquet) {
      // Amounts near the int64 minor-unit widths a till may show, used to test long figures in the
      // layout.
      dishes.push_back({205, 2, "Wedding banquet for four hundred", 99999999, true, {}, "",
                        "Three courses for the whole party.", {}, false});
      OrderRecord c{next_order, "A-" + std::to_string(next_order), "takeaway", std::nullopt};
      c.lines = {{"Wedding banquet for four hundred", "", 1, 90000000, {"Three courses"}},
                 {"Champagne", "/photos/dish-403.gif", 99, 9999999, {}}};
      c.total = 99999999;
      c.paid = 12345678;
      c.elapsed = 12;
      c.customer = "Harbour banquet";
      orders.push_back(c);
      ++next_order;
    }
  }

  // Many tables, categories and dishes, and hundreds of tickets open for up to three quarters of an
  // hour, some paid in part.
  void make_large() {
    categories = make_large_categories();
    tables = make_large_tables();
    dishes = make_large_dishes();
    const char* customers[] = {"Mira", "Jonas", "Priya", "Tomás", "Elif", "Sven", "Aiko", "Noor"};
    for (std::size_t i = 0; i < large_open_ticket_count; ++i) {
      const bool dine_in = i % 3 != 0;
      OrderRecord o{next_order, "A-" + std::to_string(next_order), dine_in ? "dine_in" : "takeaway", std::nullopt};
      if (dine_in) o.table = i % large_table_count + 1;
      if (!dine_in) o.customer = customers[i % 8];
      const std::size_t lines = 1 + (i * 7) % 8;
      for (std::size_t l = 0; l < lines; ++l) {
        // Spreads the lines over the whole menu. Taking the index modulo the dish count keeps it
        // in range.
        const Dish& d = dishes[(i * 13 + l * 101) % dishes.size()];
        const std::uint32_t quantity = 1 + static_cast<std::uint32_t>((i + l) % 3);
        o.lines.push_back({d.name, d.image, quantity, d.price * quantity, {}});
        o.total += d.price * quantity;
      }
      if (i % 5 == 0) o.paid = o.total / 4;
      o.elapsed = static_cast<int>((large_open_ticket_count - i) * 45 / large_open_ticket_count);
      orders.push_back(std::move(o));
      ++next_order;
    }
  }

  // Builds one order's JSON. amount_due is total minus paid, and the table is sent by its label
  // rather than its id.
  std::string order_json(const OrderRecord& o) const {
    std::string out = "{\"id\":" + std::to_string(o.id) + ",\"code\":" + quote(o.code) +
                      ",\"total\":" + std::to_string(o.total) + ",\"paid_amount\":" + std::to_string(o.paid) +
                      ",\"amount_due\":" + std::to_string(o.total - o.paid) +
                      ",\"type_label\":" + quote(o.type == "dine_in" ? "Dine in" : "Takeaway") + ",\"table\":";
    if (o.table) {
      // Finds the label by scanning the table list for the stored table id.
      for (const auto& [id, label] : tables) {
        if (id == *o.table) out += "{\"label\":" + quote(label) + "}";
      }
    } else {
      out += "null";
    }
    out += ",\"customer_name\":" + (o.customer ? quote(*o.customer) : std::string("null"));
    // Whole minutes since the record was made, added to its starting age. A seeded ticket of 18
    // minutes reads 23 five minutes later.
    const auto waited = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - o.recorded);
    out += ",\"elapsed_minutes\":" + std::to_string(o.elapsed + waited.count()) + ",\"items\":[";
    for (std::size_t i = 0; i < o.lines.size(); ++i) {
      const auto& l = o.lines[i];
      if (i) out += ",";
      out += "{\"name\":" + quote(l.name) + ",\"image\":" + (l.image.empty() ? std::string("null") : quote(l.image)) +
             ",\"quantity\":" + std::to_string(l.quantity) + ",\"line_total\":" + std::to_string(l.line_total) +
             ",\"modifiers\":[";
      for (std::size_t m = 0; m < l.modifiers.size(); ++m) {
        if (m) out += ",";
        out += "{\"name\":" + quote(l.modifiers[m]) + "}";
      }
      out += "]}";
    }
    return out + "]}";
  }

  // Gives "null" when no shift exists. After a close, shift is reset, so current-shift reads null
  // again.
  std::string shift_json() const {
    if (!shift) return "null";
    return "{\"status\":" + quote(shift->status) + ",\"opening_cash\":" + std::to_string(shift->opening) +
           ",\"expected_cash\":" + std::to_string(shift->expected) + ",\"cash_difference\":" +
           (shift->difference ? std::to_string(*shift->difference) : std::string("null")) + "}";
  }

  // Lists only orders with something still due. A fully paid order disappears from both the
  // bootstrap and the orders list.
  std::string open_orders_json() const {
    std::string out = "[";
    bool first = true;
    for (const auto& o : orders) {
      if (o.total - o.paid <= 0) continue;
      if (!first) out += ",";
      first = false;
      out += order_json(o);
    }
    return out + "]";
  }

  // The one answer the till loads first. It carries the restaurant, user, shift, categories,
  // items, modifier groups, tables and open orders, all built from the current state.
  std::string bootstrap_json() const {
    std::string out =
        "{\"restaurant\":{\"name\":" + quote(name) + ",\"currency\":\"EUR\",\"currency_decimals\":2,"
        "\"tagline\":\"Fresh from the quay since 1998\",\"logo\":\"/photos/logo.svg\",\"cover\":\"/photos/cover.jpg\","
        "\"theme\":{\"primary\":\"#E4572E\",\"primary_contrast\":\"#FFFFFF\",\"background\":\"#12161C\","
        "\"surface\":\"#1B2129\",\"surface_alt\":\"#232B35\",\"text\":\"#F2F4F7\",\"text_muted\":\"#98A2B3\","
        "\"border\":\"#2F3945\",\"accent\":\"#29B6A8\",\"radius\":12,\"dark\":true}},"
        "\"branch\":{\"name\":\"Quayside\"},"
        "\"user\":{\"name\":\"Ada Lindqvist\",\"role_label\":\"Shift lead\",\"avatar\":\"/photos/avatar.png\","
        "\"abilities\":{\"place_orders\":true}},";
    out += "\"shift\":" + shift_json() + ",\"categories\":[";
    for (std::size_t i = 0; i < categories.size(); ++i) {
      // Counts each category's dishes by scanning the whole menu. In the large face that is 40 ×
      // 2000 checks.
      std::size_t count = 0;
      for (const auto& d : dishes) count += d.category == categories[i].first;
      if (i) out += ",";
      out += "{\"id\":" + std::to_string(categories[i].first) + ",\"parent_id\":null,\"name\":" +
             quote(categories[i].second) + ",\"items_count\":" + std::to_string(count) + "}";
    }
    out += "],\"items\":[";
    for (std::size_t i = 0; i < dishes.size(); ++i) {
      const auto& d = dishes[i];
      if (i) out += ",";
      out += "{\"id\":" + std::to_string(d.id) + ",\"category_id\":" + std::to_string(d.category) +
             ",\"name\":" + quote(d.name) + ",\"price\":" + std::to_string(d.price) +
             ",\"is_available\":" + (d.available ? "true" : "false") + ",\"modifier_group_ids\":[";
      for (std::size_t g = 0; g < d.groups.size(); ++g) out += (g ? "," : "") + std::to_string(d.groups[g]);
      out += "],\"image\":" + (d.image.empty() ? std::string("null") : quote(d.image)) +
             ",\"description\":" + (d.description.empty() ? std::string("null") : quote(d.description)) + ",\"tags\":[";
      for (std::size_t t = 0; t < d.tags.size(); ++t) out += (t ? "," : "") + quote(d.tags[t]);
      out += std::string("],\"is_featured\":") + (d.featured ? "true" : "false") + "}";
    }
    out += "],\"modifier_groups\":[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const auto& g = groups[i];
      if (i) out += ",";
      out += "{\"id\":" + std::to_string(g.id) + ",\"name\":" + quote(g.name) + ",\"min_select\":" +
             std::to_string(g.min) + ",\"max_select\":" + std::to_string(g.max) + ",\"modifiers\":[";
      for (std::size_t m = 0; m < g.mods.size(); ++m) {
        const auto& mod = g.mods[m];
        if (m) out += ",";
        out += "{\"id\":" + std::to_string(mod.id) + ",\"name\":" + quote(mod.name) + ",\"price_delta\":" +
               std::to_string(mod.delta) + ",\"is_default\":" + (mod.is_default ? "true" : "false") + "}";
      }
      out += "]}";
    }
    out += "],\"tables\":[";
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (i) out += ",";
      out += "{\"id\":" + std::to_string(tables[i].first) + ",\"label\":" + quote(tables[i].second) + "}";
    }
    out += "],\"orders\":" + open_orders_json() + "}";
    return out;
  }

  // Searches every group for the modifier id. It does not check that the dish offers that group.
  const Mod* find_mod(std::uint64_t id) const {
    for (const auto& g : groups) {
      for (const auto& m : g.mods) {
        if (m.id == id) return &m;
      }
    }
    return nullptr;
  }
};

// ---- requests ------------------------------------------------------------------------------------------

DemoRestaurant::DemoRestaurant(DemoAccount account, DemoFace face) : state_(std::make_unique<State>(face)) {
  // The account is stored after State is built, because State's constructor takes only the face.
  state_->account = std::move(account);
}
DemoRestaurant::~DemoRestaurant() = default;

std::string DemoRestaurant::raw_xsrf_cookie_value() { return "eyJpdiI6InNvcnZhbmUifQ%3D%3D+demo"; }

// Each setter takes the mutex, so a test can change behaviour while requests are being served.
void DemoRestaurant::set_cash_limit(std::optional<std::int64_t> limit) {
  std::lock_guard lock(state_->mutex);
  state_->cash_limit = limit;
}

void DemoRestaurant::delay_payment_answers(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->payment_delay = delay;
}

void DemoRestaurant::delay_photo_answers(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->photo_delay = delay;
}

void DemoRestaurant::set_name(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->name = std::move(name);
}

// Produces the answer first, then delays it if needed. The sleep happens outside the lock, so
// other requests are still served meanwhile. Only successful payment POSTs and photo GETs are ever
// delayed.
void DemoRestaurant::handle(const httplib::Request& req, httplib::Response& res) {
  answer(req, res);
  const bool payment = req.method == "POST" && req.path.ends_with("/payments") && res.status == 200;
  const bool photo = req.method == "GET" && req.path.starts_with("/photos/");
  if (!payment && !photo) return;
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(state_->mutex);
    delay = payment ? state_->payment_delay : state_->photo_delay;
  }
  // A payment is on the books already; only its answer is late.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

// Routes one request. Every branch after the photo one holds the mutex until it returns.
void DemoRestaurant::answer(const httplib::Request& req, httplib::Response& res) {
  State& s = *state_;
  const std::string& path = req.path;

  // Photos are served before any session check, so they need no sign-in.
  if (req.method == "GET" && path.starts_with("/photos/")) {
    // Strips the eight characters of "/photos/", leaving the file name used as the cache key.
    std::string file = path.substr(8);
    std::lock_guard lock(s.mutex);
    auto found = s.photos.find(file);
    if (found == s.photos.end()) {
      auto made = render_photo(file);
      if (!made) {
        res.status = 404;
        return;
      }
      found = s.photos.emplace(file, std::move(*made)).first;
    }
    res.status = 200;
    res.set_content(found->second.first, found->second.second);
    return;
  }

  std::lock_guard lock(s.mutex);
  auto session_id = cookie_value(req, session_cookie);
  Session* session = nullptr;
  if (session_id) {
    auto found = s.sessions.find(*session_id);
    if (found != s.sessions.end()) session = &found->second;
  }

  // The first visit makes a session. A repeat visit keeps its session and sends the same XSRF
  // cookie again.
  if (req.method == "GET" && path == "/staff/login") {
    if (!session) {
      // The first visit gets id "demo-1". next_session is then 2, so the token ends in "2".
      std::string id = "demo-" + std::to_string(s.next_session++);
      // The token is a URL-encoded base64 text: "%3D" for "=", and a "+" that must stay a "+".
      std::string token = raw_xsrf_cookie_value() + std::to_string(s.next_session);
      session = &s.sessions[id];
      session->xsrf_raw = token;
      // Set-Cookie is added, not set, so both cookies are sent as separate headers.
      res.headers.emplace("Set-Cookie", std::string(session_cookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax");
    }
    res.headers.emplace("Set-Cookie", "XSRF-TOKEN=" + session->xsrf_raw + "; Path=/; SameSite=Lax");
    res.status = 200;
    res.set_content("<!doctype html><title>Harbour Kitchen staff</title><p>Sign in on the till.</p>", "text/html");
    return;
  }

  // Every POST, including login itself, needs a session from GET /staff/login. It also needs
  // X-XSRF-TOKEN to equal the cookie value after percent-decoding.
  if (req.method == "POST") {
    if (!session) return message_reply(res, 401, "Unauthenticated.");
    if (req.get_header_value("X-XSRF-TOKEN") != percent_decode(session->xsrf_raw)) {
      return message_reply(res, 419, "CSRF token mismatch.");
    }
  }
  // GET requests get a null Json, so the `!body` check below passes. A POST body that fails to
  // parse becomes nullopt.
  auto body = req.method == "POST" ? JsonParser(req.body).parse() : std::optional<Json>(Json{});

  if (req.method == "POST" && path == "/staff/login") {
    if (!body) return message_reply(res, 400, "Malformed request.");
    const std::string* email = body->get("email") ? body->get("email")->string() : nullptr;
    const std::string* password = body->get("password") ? body->get("password")->string() : nullptr;
    // Both fields must be strings that match the stored account exactly. The 422 answer names only
    // the email field.
    if (!email || !password || *email != s.account.email || *password != s.account.password) {
      return json_reply(res, 422,
                        "{\"message\":\"These credentials do not match our records.\",\"errors\":{\"email\":"
                        "[\"These credentials do not match our records.\"]}}");
    }
    session->signed_in = true;
    res.status = 204;
    return;
  }
  // The POST check above ensures a session exists, so session_id holds a value here. Erasing the
  // session makes the old session cookie unknown to later requests.
  if (req.method == "POST" && path == "/staff/logout") {
    s.sessions.erase(*session_id);
    res.headers.emplace("Set-Cookie", "XSRF-TOKEN=deleted; Path=/; Max-Age=0");
    res.status = 204;
    return;
  }

  // Any other path outside the API is 404 whether or not the caller is signed in. API paths need a
  // signed-in session first.
  if (!path.starts_with("/staff/api/")) return message_reply(res, 404, "Not found.");
  if (!session || !session->signed_in) return message_reply(res, 401, "Unauthenticated.");

  if (req.method == "GET" && path == "/staff/api/bootstrap") return json_reply(res, 200, s.bootstrap_json());
  if (req.method == "GET" && path == "/staff/api/orders") {
    return json_reply(res, 200, "{\"data\":" + s.open_orders_json() + "}");
  }
  if (req.method == "GET" && path == "/staff/api/shifts/current") {
    return json_reply(res, 200, "{\"shift\":" + s.shift_json() + "}");
  }
  // The three GET routes above never reach this check. Only POST bodies can be malformed here.
  if (!body) return message_reply(res, 400, "Malformed request.");

  if (req.method == "POST" && path == "/staff/api/orders") {
    const std::string* client_id = body->get("client_id") ? body->get("client_id")->string() : nullptr;
    const std::string* type = body->get("type") ? body->get("type")->string() : nullptr;
    const Json* items = body->get("items");
    if (!client_id || !type || (*type != "dine_in" && *type != "takeaway") || !items || !items->array()) {
      return message_reply(res, 422, "The order is incomplete.");
    }
    // A client_id seen before returns the first order with 201, even if this body differs, and
    // nothing new is recorded.
    if (auto known = s.orders_by_client_id.find(*client_id); known != s.orders_by_client_id.end()) {
      for (const auto& o : s.orders) {
        if (o.id == known->second) return json_reply(res, 201, "{\"data\":" + s.order_json(o) + "}");
      }
    }
    OrderRecord order{s.next_order, "A-" + std::to_string(s.next_order), *type, std::nullopt};
    const Json* table = body->get("table_id");
    // Any numeric table_id is taken as given. A takeaway may carry one too.
    if (table && table->number()) order.table = static_cast<std::uint64_t>(*table->number());
    if (*type == "dine_in" && !order.table) {
      return json_reply(res, 422, "{\"message\":\"Choose a table.\",\"errors\":{\"table_id\":[\"Choose a table for a dine-in order.\"]}}");
    }
    if (items->array()->empty()) return message_reply(res, 422, "The order has no items.");
    for (const auto& item : *items->array()) {
      const Json* id = item.get("menu_item_id");
      const Json* quantity = item.get("quantity");
      const Json* mods = item.get("modifier_ids");
      const Dish* dish = nullptr;
      // The dish is matched by comparing its id with menu_item_id cast to an integer.
      for (const auto& d : s.dishes) {
        if (id && id->number() && d.id == static_cast<std::uint64_t>(*id->number())) dish = &d;
      }
      if (!dish || !quantity || !quantity->number() || *quantity->number() < 1) {
        return message_reply(res, 422, "The order names a dish that is not on the menu.");
      }
      if (!dish->available) return message_reply(res, 422, dish->name + " is sold out.");
      // A fractional quantity is truncated by the cast: 2.7 becomes 2.
      Line line{dish->name, dish->image, static_cast<std::uint32_t>(*quantity->number()), 0, {}};
      std::int64_t unit = dish->price;
      if (mods && mods->array()) {
        for (const auto& m : *mods->array()) {
          const Mod* mod = m.number() ? s.find_mod(static_cast<std::uint64_t>(*m.number())) : nullptr;
          if (!mod) return message_reply(res, 422, "The order names an unknown modifier.");
          unit += mod->delta;
          line.modifiers.push_back(mod->name);
        }
      }
      // A Harbour burger at 1450 with Large (250) and Bacon (180) has a unit price of 1880. Two of
      // them make a line total of 3760.
      line.line_total = unit * line.quantity;
      order.total += line.line_total;
      order.lines.push_back(std::move(line));
    }
    // The client id is recorded only after every item has passed, so a rejected request does not
    // reserve it.
    s.orders_by_client_id[*client_id] = order.id;
    s.orders.push_back(order);
    ++s.next_order;
    return json_reply(res, 201, "{\"data\":" + s.order_json(order) + "}");
  }

  if (req.method == "POST" && path.starts_with("/staff/api/orders/") && path.ends_with("/payments")) {
    // "/staff/api/orders/" is 18 characters and "/payments" is 9, so
    // "/staff/api/orders/A-1001/payments" yields "A-1001".
    std::string code = percent_decode(path.substr(18, path.size() - 18 - 9));
    OrderRecord* order = nullptr;
    for (auto& o : s.orders) {
      if (o.code == code) order = &o;
    }
    if (!order) return message_reply(res, 404, "No such order.");
    const std::string* method = body->get("method") ? body->get("method")->string() : nullptr;
    const std::string* key = body->get("idempotency_key") ? body->get("idempotency_key")->string() : nullptr;
    if (!method || !key || (*method != "cash" && *method != "card")) {
      return message_reply(res, 422, "The payment is incomplete.");
    }
    // A repeated idempotency key returns the stored answer unchanged, even if the order has
    // changed since. Keys are shared across all orders.
    if (auto seen = s.payments_by_key.find(*key); seen != s.payments_by_key.end()) {
      return json_reply(res, 200, seen->second);
    }
    std::int64_t due = order->total - order->paid;
    if (due <= 0) return message_reply(res, 422, "This order is already paid.");
    std::int64_t change = 0;
    // A card takes the whole amount due. Cash takes at most cash_limit. With 3740 due and a limit
    // of 2000, taken is 2000. Tendering "50" (5000) then gives 3000 change.
    std::int64_t taken = due;
    if (*method == "cash") {
      if (s.cash_limit) taken = std::min(due, *s.cash_limit);
      // With no tendered amount, the customer is assumed to hand over exactly what is taken, so
      // the change is 0.
      std::int64_t tendered = taken;
      if (const Json* t = body->get("tendered"); t && !t->is_null()) {
        auto amount = t->string() ? parse_money(*t->string()) : std::nullopt;
        if (!amount) {
          return json_reply(res, 422, "{\"message\":\"Invalid amount.\",\"errors\":{\"tendered\":[\"The amount tendered is not a valid amount.\"]}}");
        }
        tendered = *amount;
      }
      if (tendered < taken) {
        return json_reply(res, 422, "{\"message\":\"Not enough cash.\",\"errors\":{\"tendered\":[\"The amount tendered is less than the amount due.\"]}}");
      }
      change = tendered - taken;
      // Only cash, and only while a shift is open, adds to the cash the drawer should hold.
      if (s.shift && s.shift->status == "open") s.shift->expected += taken;
    }
    order->paid += taken;
    std::string answer = "{\"order\":" + s.order_json(*order) + ",\"change_due\":" + std::to_string(change) + "}";
    // The answer is stored under its key after the payment is booked, so a retry returns the same
    // change and order.
    s.payments_by_key[*key] = answer;
    return json_reply(res, 200, answer);
  }

  if (req.method == "POST" && path == "/staff/api/shifts") {
    const std::string* text = body->get("opening_cash") ? body->get("opening_cash")->string() : nullptr;
    // The amount is checked before the open-shift test, so a bad amount gives 422 "Invalid
    // amount." even when a shift is already open.
    auto amount = text ? parse_money(*text) : std::nullopt;
    if (!amount) {
      return json_reply(res, 422, "{\"message\":\"Invalid amount.\",\"errors\":{\"opening_cash\":[\"The opening cash must be an amount.\"]}}");
    }
    if (s.shift && s.shift->status == "open") return message_reply(res, 422, "A shift is already open.");
    // Expected cash starts at the opening amount.
    s.shift = ShiftRecord{"open", *amount, *amount, std::nullopt};
    return json_reply(res, 201, "{\"shift\":" + s.shift_json() + "}");
  }
  if (req.method == "POST" && path == "/staff/api/shifts/close") {
    const std::string* text = body->get("counted_cash") ? body->get("counted_cash")->string() : nullptr;
    auto amount = text ? parse_money(*text) : std::nullopt;
    if (!amount) {
      return json_reply(res, 422, "{\"message\":\"Invalid amount.\",\"errors\":{\"counted_cash\":[\"The counted cash must be an amount.\"]}}");
    }
    if (!s.shift || s.shift->status != "open") return message_reply(res, 422, "No shift is open.");
    s.shift->status = "closed";
    // Counted minus expected. With an opening of 10000, 3740 of cash taken and 13500 counted, the
    // difference is −240.
    s.shift->difference = *amount - s.shift->expected;
    // The answer is built before the shift is cleared, so it still shows the closed shift with its
    // difference.
    std::string answer = "{\"shift\":" + s.shift_json() + "}";
    s.shift.reset();
    return json_reply(res, 200, answer);
  }
  // Any method and path not matched above, such as a GET on a POST route, is 404.
  message_reply(res, 404, "Not found.");
}

}  // namespace fake
