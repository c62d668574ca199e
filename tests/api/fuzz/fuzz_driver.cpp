// A small coverage-guided fuzzing engine for g++ builds, where libFuzzer is not available: the
// code under test is compiled with -fsanitize-coverage=trace-pc, every basic block reports here,
// and inputs that reach a new edge (or a new hit-count bucket of one) join the corpus. Mutations
// are byte edits, JSON tokens and splices of corpus entries. On a crash or a failed check the
// current input is written to crash-<pid>.json in the working folder.
//
//   api_fuzz [-max_total_time=S] [-runs=N] [-seed=N] [-max_len=N] [corpus folder...]
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The code under test; each call receives one input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// ---- coverage ---------------------------------------------------------------------------------

namespace {
// The map size is a power of two, so masking with map_size - 1 picks a slot.
constexpr size_t map_size = 1 << 16;
uint8_t hits[map_size];
uintptr_t previous_pc = 0;
}  // namespace

// Called on entering every instrumented basic block. The slot mixes the current block's address
// with the previous one shifted right by one, so the edges A→B and B→A usually land in different
// slots. Counts per slot are bytes and wrap after 255.
extern "C" void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  hits[(pc ^ previous_pc) & (map_size - 1)]++;
  previous_pc = pc >> 1;
}

namespace {

// Maps a hit count to one bit per range, so only a change of range counts as new. For example,
// counts 4 to 7 give 8, and a slot seen at 5 hits once and later at 20 hits adds 32.
uint8_t bucket(uint8_t count) {
  if (count == 0) return 0;
  if (count <= 3) return static_cast<uint8_t>(1u << (count - 1));  // 1, 2, 4
  if (count <= 7) return 8;
  if (count <= 15) return 16;
  if (count <= 31) return 32;
  if (count <= 127) return 64;
  return 128;
}

// Per slot, the union of bucket bits from every run so far.
std::array<uint8_t, map_size> seen_buckets{};

// Folds this run's hits into the seen buckets; true when something new showed up.
bool collect_new_coverage() {
  bool fresh = false;
  // Every hit slot is cleared here, so the next run starts from zero counts.
  for (size_t i = 0; i < map_size; ++i) {
    if (!hits[i]) continue;
    uint8_t b = bucket(hits[i]);
    if ((seen_buckets[i] & b) == 0) {
      seen_buckets[i] |= b;
      fresh = true;
    }
    hits[i] = 0;
  }
  return fresh;
}

// The number of slots with any bucket bit set: an edge count, apart from hash collisions.
size_t edges_seen() {
  return static_cast<size_t>(std::count_if(seen_buckets.begin(), seen_buckets.end(), [](uint8_t b) { return b != 0; }));
}

// ---- crash capture ----------------------------------------------------------------------------

std::string current_input;
// Filled once in main, before any handler can fire, so the handler only reads it.
char crash_path[64];

// Uses only open, write, close and strlen, with no allocation or streams, so it can run inside a
// signal handler or from the sanitizer's death callback.
void save_current_input() {
  int fd = ::open(crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const char* p = current_input.data();
  size_t left = current_input.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // A failed or zero-length write stops the copy; the file may then be incomplete.
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  const char note[] = "fuzz: the failing input was written to ";
  (void)!::write(2, note, sizeof note - 1);
  (void)!::write(2, crash_path, std::strlen(crash_path));
  (void)!::write(2, "\n", 1);
}

// After saving the input, it restores the default action and raises the signal again, so the
// process still ends with the original signal.
void on_signal(int sig) {
  save_current_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// ---- mutation ---------------------------------------------------------------------------------

const std::vector<std::string> tokens = {
    "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "0", "-0", "1", "-1", "2.0", "1e3", "1e400",
    "-1e400", "1e-400", "18446744073709551615", "18446744073709551616", "9223372036854775807",
    "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "4294967295", "4294967296",
    "\"\\u0000\"", "\"\\uD800\"", "\"\\uDC00\"", "\"\\uD83D\\uDE00\"", "\"\\uD800\\u0041\"", "\\", "\\u", "\"\\q\"",
    "\t", "\n", " ", "\"restaurant\"", "\"branch\"", "\"user\"", "\"shift\"", "\"categories\"", "\"items\"",
    "\"modifier_groups\"", "\"tables\"", "\"orders\"", "\"name\"", "\"currency\"", "\"currency_decimals\"",
    "\"tagline\"", "\"logo\"", "\"cover\"", "\"theme\"", "\"role_label\"", "\"avatar\"", "\"abilities\"",
    "\"place_orders\"", "\"status\"", "\"opening_cash\"", "\"expected_cash\"", "\"cash_difference\"", "\"id\"",
    "\"parent_id\"", "\"items_count\"", "\"category_id\"", "\"price\"", "\"is_available\"",
    "\"modifier_group_ids\"", "\"image\"", "\"description\"", "\"tags\"", "\"is_featured\"", "\"min_select\"",
    "\"max_select\"", "\"modifiers\"", "\"price_delta\"", "\"is_default\"", "\"label\"", "\"code\"", "\"total\"",
    "\"paid_amount\"", "\"amount_due\"", "\"type_label\"", "\"table\"", "\"customer_name\"",
    "\"elapsed_minutes\"", "\"quantity\"", "\"line_total\"", "\"data\"", "\"order\"", "\"change_due\"",
    "\"\xC3\xA9\"", "[[[[[[[[", "]]]]]]]]", "{\"x\":", "[]", "{}",
};

// All randomness comes from one generator seeded from the command line. A run with the same seed,
// starting corpus and time or run limit therefore repeats its mutations.
class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  // Returns 0 for n == 0, since the uniform distribution needs a non-empty range. This keeps the
  // picks on an empty string valid.
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void mutate(std::string& s, const std::vector<std::string>& corpus, size_t max_len) {
    size_t rounds = 1 + below(4);
    for (size_t r = 0; r < rounds; ++r) {
      // The eight choices are: flip one bit, set one byte to a JSON-ish character, insert a token
      // (twice as likely), erase up to 16 bytes, copy up to 64 bytes elsewhere, splice up to 256
      // bytes from a corpus entry over up to 64 bytes, or truncate.
      switch (below(8)) {
        case 0:
          if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
          break;
        case 1:
          // The literal has exactly 29 characters, so below(29) always indexes inside it.
          if (!s.empty()) s[below(s.size())] = "{}[]\",:0123456789-.eE+ntfu\\ \n"[below(29)];
          break;
        case 2:
        case 3:
          s.insert(below(s.size() + 1), tokens[below(tokens.size())]);
          break;
        case 4:
          if (!s.empty()) {
            size_t at = below(s.size());
            // Erases at least one and at most 16 bytes, never past the end.
            s.erase(at, 1 + below(std::min<size_t>(16, s.size() - at)));
          }
          break;
        case 5:
          if (!s.empty()) {
            size_t at = below(s.size());
            size_t length = 1 + below(std::min<size_t>(64, s.size() - at));
            std::string piece = s.substr(at, length);
            s.insert(below(s.size() + 1), piece);
          }
          break;
        case 6: {
          // The corpus is never empty, because it always holds the built-in seeds.
          const std::string& other = corpus[below(corpus.size())];
          if (other.empty()) break;
          size_t at = below(other.size());
          std::string piece = other.substr(at, 1 + below(std::min<size_t>(256, other.size() - at)));
          size_t from = below(s.size() + 1);
          s.replace(from, below(std::min<size_t>(64, s.size() - from) + 1), piece);
          break;
        }
        case 7:
          // Truncates to a random shorter length, possibly to nothing.
          if (!s.empty()) s.resize(below(s.size()));
          break;
      }
    }
    // The length cap applies after all rounds, so intermediate strings may grow past max_len.
    if (s.size() > max_len) s.resize(max_len);
  }

 private:
  std::mt19937_64 rng_;
};

// Minimal valid answers in both object and positional form, so that mutation starts from inputs
// that already get past the first refusals.
std::vector<std::string> built_in_seeds() {
  return {
      R"({"restaurant":{"name":"R","currency":"EUR","currency_decimals":2},"user":{"name":"U"},)"
      R"("categories":[],"items":[],"modifier_groups":[],"tables":[]})",
      R"([["R","EUR",2,null,null,null,{"a":[1,2.5,"x",null,true]}],["B"],["U","r",null,[false]],)"
      R"(["open",1,2,null],[[1,null,"C",3]],[[1,1,"D",100,true,[1],null,null,null,false]],)"
      R"([[1,"G",0,1,[[1,"M",-5,true]]]],[[1,"T"]],[[1,"A",1,0,1,null,["T"],null,-2,[["n",null,1,1,[["m"]]]]]]])",
      R"({"data":[{"id":1,"code":"A","total":1,"paid_amount":0,"amount_due":1}]})",
      R"({"order":[1,"A",1,1,0],"change_due":0})",
      R"({"shift":{"status":"open","opening_cash":0,"expected_cash":0}})",
  };
}

bool starts_with(const char* arg, const char* prefix, const char** rest) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(arg, prefix, n) != 0) return false;
  *rest = arg + n;
  return true;
}

}  // namespace

// Any argument that is not a known option is taken as a folder. A folder that cannot be read adds
// nothing, because the error is held in ec and never reported.
int main(int argc, char** argv) {
  double max_seconds = 20;
  uint64_t max_runs = UINT64_MAX;
  // The default seed comes from the clock and is printed below, so a run can be repeated with
  // -seed.
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  size_t max_len = 16384;
  std::vector<std::string> corpus = built_in_seeds();
  for (int i = 1; i < argc; ++i) {
    const char* v = nullptr;
    if (starts_with(argv[i], "-max_total_time=", &v)) {
      max_seconds = std::atof(v);
    } else if (starts_with(argv[i], "-runs=", &v)) {
      max_runs = std::strtoull(v, nullptr, 10);
    } else if (starts_with(argv[i], "-seed=", &v)) {
      seed = std::strtoull(v, nullptr, 10);
    } else if (starts_with(argv[i], "-max_len=", &v)) {
      max_len = std::strtoull(v, nullptr, 10);
    } else {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        corpus.push_back(text.str());
      }
    }
  }
  // Built before the handlers are installed, so a crash always finds a path to write to.
  std::snprintf(crash_path, sizeof crash_path, "crash-%d.json", static_cast<int>(::getpid()));
  for (int sig : {SIGABRT, SIGSEGV, SIGILL, SIGFPE, SIGBUS}) ::signal(sig, on_signal);
  __sanitizer_set_death_callback(save_current_input);
  std::printf("fuzz: seed %llu, %zu seeds\n", static_cast<unsigned long long>(seed), corpus.size());

  // Each run resets previous_pc, so the first edge does not depend on where the last input ended.
  // current_input is set first, so a crash inside the call saves this input.
  auto run = [](const std::string& input) {
    current_input = input;
    previous_pc = 0;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    return collect_new_coverage();
  };
  // The starting inputs only fill the seen buckets; they are already in the corpus.
  for (const std::string& input : corpus) run(input);

  Mutator mutator(seed);
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  uint64_t runs = 0;
  double next_report = 5;
  std::string input;
  while (runs < max_runs && elapsed() < max_seconds) {
    input = corpus[mutator.below(corpus.size())];
    mutator.mutate(input, corpus, max_len);
    // Only inputs that reach a new slot or a new bucket are kept for later mutation.
    if (run(input)) corpus.push_back(input);
    ++runs;
    if (elapsed() >= next_report) {
      std::printf("fuzz: %llu runs, %.0f s, corpus %zu, edges %zu\n", static_cast<unsigned long long>(runs), elapsed(),
                  corpus.size(), edges_seen());
      std::fflush(stdout);
      next_report += 5;
    }
  }
  // A failing input ends the process through a signal handler or the sanitizer callback, so
  // reaching this line means no run failed. The max keeps the rate finite when no time has passed.
  std::printf("fuzz: done, %llu runs in %.1f s (%.0f/s), corpus %zu, edges %zu, no failures\n",
              static_cast<unsigned long long>(runs), elapsed(), runs / std::max(elapsed(), 1e-9), corpus.size(),
              edges_seen());
  return 0;
}
