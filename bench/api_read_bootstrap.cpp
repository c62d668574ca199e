// Reading a large bootstrap answer (5,000 dishes, 200 categories, 300 open orders, about 5 MB):
// the till's one-pass reader into records, nlohmann::json building its document, and simdjson's
// on-demand API filling the same records field by field (and, for reference, only walking them).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <string>

#include "api/answers.h"

namespace {

using namespace sorvane;

std::string make_bootstrap_text() {
  std::string out;
  // Formats each piece straight onto the end of `out` through a back inserter, so no temporary
  // string is built per piece; the doubled braces in the format strings come out as single literal
  // braces.
  auto add = [&out](std::string_view format, auto&&... args) {
    fmt::vformat_to(std::back_inserter(out), format, fmt::make_format_args(args...));
  };
  add(R"({{"restaurant":{{"name":"Brasserie du Port","currency":"EUR","currency_decimals":2,)"
      R"("tagline":"Fresh from the harbour","logo":"/storage/logo.png","cover":"/storage/cover.jpg",)"
      R"("theme":{{"primary":"#C2410C","background":"#0F0F10","surface":"#18181B","radius":14,"dark":true}}}},)");
  add(R"("branch":{{"name":"Harbour Front"}},"user":{{"name":"Ann Example","role_label":"Cashier",)"
      R"("avatar":"/storage/avatars/7.png","abilities":{{"place_orders":true}}}},)");
  // A null `cash_difference` exercises the path where the optional is left empty.
  add(R"("shift":{{"status":"open","opening_cash":20000,"expected_cash":154350,"cash_difference":null}},)");
  out += "\"categories\":[";
  // The first 20 categories have a null parent and every later one points at one of them: c = 25
  // gives id 26 and parent 25 % 20 + 1 = 6.
  for (int c = 0; c < 200; ++c) {
    // A comma goes before every element but the first, which keeps the array valid JSON; the same
    // pattern recurs in each loop below.
    if (c) out += ',';
    add(R"({{"id":{},"parent_id":{},"name":"Category {} — plats du jour","items_count":25}})", c + 1,
        c < 20 ? std::string("null") : std::to_string(c % 20 + 1), c + 1);
  }
  out += "],\"items\":[";
  for (int d = 0; d < 5000; ++d) {
    if (d) out += ',';
    // For dish d: id d + 1, category d % 200 + 1, price 450 + (d % 37) * 25 (d = 40 gives 3 * 25 +
    // 450 = 525), and unavailable when d % 13 is 0. Every tenth name carries escaped quotes, so
    // the readers must unescape them.
    add(R"({{"id":{},"category_id":{},"name":"Dish {} crème brûlée{}","price":{},"is_available":{},)", d + 1, d % 200 + 1,
        d + 1, d % 10 == 0 ? " \\\"special\\\"" : "", 450 + d % 37 * 25, d % 13 ? "true" : "false");
    // Both ids fall in 1..100, the ids given to the modifier groups: d = 95 gives 96 and (102 %
    // 100) + 1 = 3.
    add(R"("modifier_group_ids":[{},{}],"image":"/storage/menu/photos/dish-{}-a1b2c3d4e5f6.jpg",)", d % 100 + 1,
        (d + 7) % 100 + 1, d + 1);
    // This long description is written for every one of the 5,000 dishes and makes up much of the
    // answer's size; it also holds non-ASCII UTF-8 text.
    add(R"("description":"Slow-cooked for six hours with thyme, garlic and a splash of white wine; served with )"
        R"(seasonal vegetables from the market, a crisp green salad, warm sourdough bread and our house butter. )"
        R"(Ask about allergens: contains milk, gluten and celery. Pairs well with a glass of Côtes du Rhône or )"
        R"(a cold craft lager from the tap. Portion about 350 g; available for lunch and dinner every day. )"
        R"(Our kitchen sources its produce from farms within fifty kilometres and bakes its bread each morning; )"
        R"(the recipe has been on the menu since the restaurant first opened its doors on the quay in 1987.",)");
    // The first tag is "popular" when d % 7 is 0, and every fiftieth dish is featured.
    add(R"("tags":["{}","seasonal","chef"],"is_featured":{}}})", d % 7 ? "house" : "popular", d % 50 ? "false" : "true");
  }
  out += "],\"modifier_groups\":[";
  for (int g = 0; g < 100; ++g) {
    if (g) out += ',';
    // Group g has min_select g % 2 and max_select g % 3, so g = 2 gives 0 and 2.
    add(R"({{"id":{},"name":"Group {}","min_select":{},"max_select":{},"modifiers":[)", g + 1, g + 1, g % 2, g % 3);
    for (int m = 0; m < 4; ++m) {
      if (m) out += ',';
      // Modifier ids are g * 10 + m, and the first modifier's price delta is m * 50 - 50 = -50, so
      // signed deltas are read too.
      add(R"({{"id":{},"name":"Choice {}","price_delta":{},"is_default":{}}})", g * 10 + m, m, m * 50 - 50,
          m == 0 ? "true" : "false");
    }
    out += "]}";
  }
  out += "],\"tables\":[";
  for (int t = 0; t < 40; ++t) {
    if (t) out += ',';
    add(R"({{"id":{},"label":"T{}"}})", t + 1, t + 1);
  }
  out += "],\"orders\":[";
  for (int o = 0; o < 300; ++o) {
    if (o) out += ',';
    // Each order's table label cycles through T1..T40, the same labels as the tables, and its
    // elapsed minutes through 0..89.
    add(R"({{"id":{},"code":"A-{}","total":5400,"paid_amount":0,"amount_due":5400,"type_label":"Dine in",)"
        R"("table":{{"label":"T{}"}},"customer_name":null,"elapsed_minutes":{},"items":[)",
        o + 1, o + 1, o % 40 + 1, o % 90);
    for (int i = 0; i < 6; ++i) {
      if (i) out += ',';
      add(R"({{"name":"Dish {} crème brûlée","image":"/storage/menu/photos/dish-{}.jpg","quantity":{},)"
          R"("line_total":{},"modifiers":[{{"name":"Choice 1"}},{{"name":"Choice 2"}}]}})",
          i + 1, i + 1, i % 3 + 1, 900);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// The static local is built on the first call only and shared by every benchmark, so generating
// the text is never inside a timed loop.
const std::string& bootstrap_text() {
  static const std::string text = make_bootstrap_text();
  return text;
}

// ---- simdjson on-demand, filling the same records ----------------------------------------------

namespace od = simdjson::ondemand;

// Copies the view because it points into the parser's buffer, which the next `iterate` on that
// parser reuses; the conversion from the simdjson result throws if the value is not a string.
std::string text_of(od::value v) { return std::string(std::string_view(v.get_string())); }
// A JSON null becomes an empty optional; any other value is read as a string.
std::optional<std::string> optional_text(od::value v) {
  if (v.is_null()) return std::nullopt;
  return text_of(v);
}

// Builds a generic tree recursively, keeping object members in document order as a vector of key
// and value pairs.
JsonValue tree_of(od::value v) {
  switch (v.type()) {
    case od::json_type::null: return JsonValue(nullptr);
    case od::json_type::boolean: return JsonValue(bool(v.get_bool()));
    case od::json_type::string: return JsonValue(text_of(v));
    case od::json_type::number: {
      // Integers that fit int64 are stored signed, larger positive ones unsigned, and everything
      // else as a double: 14 stays int64 14.
      if (v.get_number_type() == od::number_type::signed_integer) return JsonValue(int64_t(v.get_int64()));
      if (v.get_number_type() == od::number_type::unsigned_integer) return JsonValue(uint64_t(v.get_uint64()));
      return JsonValue(double(v.get_double()));
    }
    case od::json_type::array: {
      JsonValue::Array elements;
      for (od::value e : v.get_array()) elements.push_back(tree_of(e));
      return JsonValue(std::move(elements));
    }
    case od::json_type::object: {
      JsonValue::Object members;
      for (od::field f : v.get_object()) {
        std::string key(std::string_view(f.unescaped_key()));
        members.push_back({std::move(key), tree_of(f.value())});
      }
      return JsonValue(std::move(members));
    }
  }
  // A type the switch does not name yields a default-constructed value.
  return {};
}

// Hands each key, with escapes resolved, and its value to `fn` in document order; the key's view
// lasts only for that call. On demand skips any value the callback leaves unread, so unknown keys
// cost a skip and nothing more.
template <class Fn>
void each_field(od::value v, Fn&& fn) {
  for (od::field f : v.get_object()) fn(std::string_view(f.unescaped_key()), f.value());
}

// Appends one default record per element and fills it in place, so the vector keeps the array's
// order; the reference is used only inside `fn`, before the next `emplace_back`.
template <class T, class Fn>
void each_element(od::value v, std::vector<T>& out, Fn&& fn) {
  for (od::value e : v.get_array()) fn(out.emplace_back(), e);
}

void read_order_od(Order& o, od::value v) {
  each_field(v, [&](std::string_view k, od::value f) {
    if (k == "id") o.id = f.get_uint64();
    else if (k == "code") o.code = text_of(f);
    else if (k == "total") o.total = f.get_int64();
    else if (k == "paid_amount") o.paid_amount = f.get_int64();
    else if (k == "amount_due") o.amount_due = f.get_int64();
    else if (k == "type_label") o.type_label = optional_text(f);
    else if (k == "table") {
      // A null table leaves the optional empty; otherwise the optional is created only when a
      // "label" key appears.
      if (!f.is_null()) each_field(f, [&](std::string_view tk, od::value tv) { if (tk == "label") o.table.emplace().label = text_of(tv); });
    } else if (k == "customer_name") o.customer_name = optional_text(f);
    else if (k == "elapsed_minutes") { if (!f.is_null()) o.elapsed_minutes = int64_t(f.get_int64()); }
    else if (k == "items") each_element(f, o.items, [](OrderItem& item, od::value iv) {
      // Only the listed keys are stored; the others are skipped by each_field.
      each_field(iv, [&](std::string_view ik, od::value x) {
        if (ik == "name") item.name = optional_text(x);
        else if (ik == "image") item.image = optional_text(x);
        else if (ik == "quantity") item.quantity = static_cast<uint32_t>(uint64_t(x.get_uint64()));
        else if (ik == "line_total") item.line_total = x.get_int64();
        else if (ik == "modifiers") each_element(x, item.modifiers, [](OrderItemModifier& m, od::value mv) {
          each_field(mv, [&](std::string_view mk, od::value y) { if (mk == "name") m.name = optional_text(y); });
        });
      });
    });
  });
}

// The parser is passed in so that its buffers are allocated once and reused on every call; the
// text must be a padded_string because simdjson reads a little past the end of the data.
Bootstrap read_bootstrap_simdjson(od::parser& parser, const simdjson::padded_string& text) {
  Bootstrap b;
  // `iterate` does not parse up front: each value is parsed only when the loops below reach it, in
  // document order.
  od::document doc = parser.iterate(text);
  // Top-level keys may come in any order, and keys not named below are skipped.
  for (od::field top : doc.get_object()) {
    std::string_view key = top.unescaped_key();
    od::value v = top.value();
    if (key == "restaurant") {
      each_field(v, [&](std::string_view k, od::value f) {
        auto& r = b.restaurant;
        if (k == "name") r.name = text_of(f);
        else if (k == "currency") r.currency = text_of(f);
        else if (k == "currency_decimals") r.currency_decimals = static_cast<uint32_t>(uint64_t(f.get_uint64()));
        else if (k == "tagline") r.tagline = optional_text(f);
        else if (k == "logo") r.logo = optional_text(f);
        else if (k == "cover") r.cover = optional_text(f);
        else if (k == "theme") r.theme = tree_of(f);
      });
    } else if (key == "branch") {
      // As with the table, the branch is created only when a "name" key is read.
      if (!v.is_null()) each_field(v, [&](std::string_view k, od::value f) { if (k == "name") b.branch.emplace().name = text_of(f); });
    } else if (key == "user") {
      each_field(v, [&](std::string_view k, od::value f) {
        if (k == "name") b.user.name = text_of(f);
        else if (k == "role_label") b.user.role_label = optional_text(f);
        else if (k == "avatar") b.user.avatar = optional_text(f);
        else if (k == "abilities") each_field(f, [&](std::string_view ak, od::value av) { if (ak == "place_orders") b.user.abilities.place_orders = av.get_bool(); });
      });
    } else if (key == "shift") {
      // Unlike the branch, the shift is created before its fields are read, so a non-null shift
      // with no known keys still yields a default Shift.
      if (!v.is_null()) {
        Shift& s = b.shift.emplace();
        each_field(v, [&](std::string_view k, od::value f) {
          if (k == "status") s.status = text_of(f);
          else if (k == "opening_cash") s.opening_cash = f.get_int64();
          else if (k == "expected_cash") s.expected_cash = f.get_int64();
          else if (k == "cash_difference") { if (!f.is_null()) s.cash_difference = int64_t(f.get_int64()); }
        });
      }
    } else if (key == "categories") {
      each_element(v, b.categories, [](Category& c, od::value cv) {
        each_field(cv, [&](std::string_view k, od::value f) {
          if (k == "id") c.id = f.get_uint64();
          else if (k == "parent_id") { if (!f.is_null()) c.parent_id = uint64_t(f.get_uint64()); }
          else if (k == "name") c.name = text_of(f);
          else if (k == "items_count") { if (!f.is_null()) c.items_count = static_cast<uint32_t>(uint64_t(f.get_uint64())); }
        });
      });
    } else if (key == "items") {
      each_element(v, b.items, [](MenuItem& d, od::value dv) {
        each_field(dv, [&](std::string_view k, od::value f) {
          if (k == "id") d.id = f.get_uint64();
          else if (k == "category_id") { if (!f.is_null()) d.category_id = uint64_t(f.get_uint64()); }
          else if (k == "name") d.name = text_of(f);
          else if (k == "price") d.price = f.get_int64();
          else if (k == "is_available") d.is_available = f.get_bool();
          else if (k == "modifier_group_ids") { for (od::value id : f.get_array()) d.modifier_group_ids.push_back(id.get_uint64()); }
          else if (k == "image") d.image = optional_text(f);
          else if (k == "description") d.description = optional_text(f);
          else if (k == "tags") { if (!f.is_null()) for (od::value t : f.get_array()) d.tags.push_back(text_of(t)); }
          else if (k == "is_featured") d.is_featured = f.get_bool();
        });
      });
    } else if (key == "modifier_groups") {
      each_element(v, b.modifier_groups, [](ModifierGroup& g, od::value gv) {
        each_field(gv, [&](std::string_view k, od::value f) {
          if (k == "id") g.id = f.get_uint64();
          else if (k == "name") g.name = text_of(f);
          else if (k == "min_select") g.min_select = static_cast<uint32_t>(uint64_t(f.get_uint64()));
          else if (k == "max_select") g.max_select = static_cast<uint32_t>(uint64_t(f.get_uint64()));
          else if (k == "modifiers") each_element(f, g.modifiers, [](Modifier& m, od::value mv) {
            each_field(mv, [&](std::string_view mk, od::value x) {
              if (mk == "id") m.id = x.get_uint64();
              else if (mk == "name") m.name = text_of(x);
              else if (mk == "price_delta") m.price_delta = x.get_int64();
              else if (mk == "is_default") m.is_default = x.get_bool();
            });
          });
        });
      });
    } else if (key == "tables") {
      each_element(v, b.tables, [](Table& t, od::value tv) {
        each_field(tv, [&](std::string_view k, od::value f) {
          if (k == "id") t.id = f.get_uint64();
          else if (k == "label") t.label = text_of(f);
        });
      });
    } else if (key == "orders") {
      // Orders go through the same per-order reader as one would call on a lone order.
      each_element(v, b.orders, [](Order& o, od::value ov) { read_order_od(o, ov); });
    }
  }
  return b;
}

// The same text walked without building anything: every key and value is visited and decoded
// (strings as views into the parser's buffer), which is simdjson's floor for this answer.
size_t walk(od::value v) {
  // Adds up key and string lengths, integer values and booleans so that every value is decoded and
  // the total depends on all of them: {"radius":14} gives 6 + 14 = 20.
  switch (v.type()) {
    case od::json_type::object: {
      size_t n = 0;
      for (od::field f : v.get_object()) n += std::string_view(f.unescaped_key()).size() + walk(f.value());
      return n;
    }
    case od::json_type::array: {
      size_t n = 0;
      for (od::value e : v.get_array()) n += walk(e);
      return n;
    }
    case od::json_type::string: return std::string_view(v.get_string()).size();
    case od::json_type::number:
      if (v.get_number_type() == od::number_type::floating_point_number) return static_cast<size_t>(double(v.get_double()));
      return static_cast<size_t>(int64_t(v.get_int64()));
    case od::json_type::boolean: return bool(v.get_bool());
    // A null adds 1.
    case od::json_type::null: return v.is_null();
  }
  return 0;
}

// ---- benchmarks -------------------------------------------------------------------------------

void BM_ReadBootstrap(benchmark::State& state) {
  const std::string& text = bootstrap_text();
  for (auto _ : state) {
    auto bootstrap = read_bootstrap(text);
    // Reports the reader's error and ends the run at the next check of the loop.
    if (!bootstrap) state.SkipWithError(bootstrap.error().c_str());
    // Keeps the compiler from discarding the result it was never read.
    benchmark::DoNotOptimize(bootstrap);
  }
  // Iterations times the text size lets the report show throughput in bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The answer's size in millions of bytes: 5,000,000 bytes would show as 5.
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadBootstrap)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = bootstrap_text();
  for (auto _ : state) {
    // Builds nlohmann's full document of the text.
    auto document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_SimdjsonOnDemand(benchmark::State& state) {
  // The padded copy is made once, outside the timed loop.
  const simdjson::padded_string text(bootstrap_text());
  od::parser parser;
  // Same records, same fields: the results must agree with the till's reader.
  if (read_bootstrap_simdjson(parser, text) != *read_bootstrap(bootstrap_text())) {
    state.SkipWithError("simdjson walk disagrees with read_bootstrap");
    return;
  }
  // The same parser is reused every iteration, as `read_bootstrap_simdjson` expects.
  for (auto _ : state) {
    auto bootstrap = read_bootstrap_simdjson(parser, text);
    benchmark::DoNotOptimize(bootstrap);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonOnDemand)->Unit(benchmark::kMillisecond);

void BM_SimdjsonOnDemandWalk(benchmark::State& state) {
  const simdjson::padded_string text(bootstrap_text());
  od::parser parser;
  for (auto _ : state) {
    od::document doc = parser.iterate(text);
    size_t n = 0;
    // Only the values of the top-level fields are walked, so the root's own key lengths are not
    // added.
    for (od::field f : doc.get_object()) n += walk(f.value());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonOnDemandWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
