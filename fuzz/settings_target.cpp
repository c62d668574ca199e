// The settings file as whatever lies on disk: a file that reads must write back to a text that
// reads as the same settings, and that text must write again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto settings = sorvane::read_settings_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settings) return 0;
  const std::string written = sorvane::write_settings_text(*settings);
  auto again = sorvane::read_settings_text(written);
  if (!again) fuzz::broken("written settings do not read back", written);
  fuzz::check(*again == *settings, "written settings read back different", written);
  fuzz::check(sorvane::write_settings_text(*again) == written, "settings write differently the second time", written);
  return 0;
}
