// Fuzz target over the answer reader, in libFuzzer's calling form so that any engine can drive
// it. Beyond "no crash, no undefined behaviour" it checks what every read must keep: a failure
// always names a place inside the text, and a JSON tree written out reads back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/answers.h"
#include "api/json_reader.h"
#include "api/json_writer.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s: %s\n", what, detail.c_str());
  std::abort();
}

// "… at line L column C" with L inside the text and C no longer than that line.
void check_position(std::string_view text, const std::string& error) {
  size_t at = error.rfind(" at line ");
  if (at == std::string::npos) broken("no position", error);
  unsigned long line = 0, column = 0;
  if (std::sscanf(error.c_str() + at, " at line %lu column %lu", &line, &column) != 2) broken("bad position", error);
  size_t start = 0;
  for (unsigned long l = 1; l < line; ++l) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) broken("line beyond the text", error);
    ++start;
  }
  size_t end = text.find('\n', start);
  size_t length = (end == std::string_view::npos ? text.size() : end + 1) - start;
  if (line == 0 || column > length) broken("column beyond the line", error);
}

template <class T>
void read_as(std::string_view text) {
  auto result = sorvane::read_answer<T>(text);
  if (!result) check_position(text, result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as<sorvane::Bootstrap>(text);
  read_as<sorvane::OrderListEnvelope>(text);
  read_as<sorvane::PaymentResult>(text);
  read_as<sorvane::CurrentShift>(text);

  auto tree = sorvane::parse_json(text);
  if (!tree) {
    check_position(text, tree.error());
    return 0;
  }
  std::string written = sorvane::write_json(*tree);
  auto again = sorvane::parse_json(written);
  if (!again) broken("written tree does not read back", again.error() + "\n" + written);
  if (!(*again == *tree)) broken("written tree reads back different", written);
  return 0;
}
