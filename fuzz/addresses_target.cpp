// Addresses from outside: the server address staff type, redirect Locations and photo paths from
// the server. A parsed address must print to the same address again and never carry a byte that
// could break a request line; a resolved one likewise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/agent.h"
#include "http/url.h"
#include "photos.h"

namespace {

// The address survives printing and parsing again unchanged, with nothing unsafe in it.
void check_address(const http::Url& url, std::string_view from) {
  std::string text = url.to_string();
  fuzz::check(http::header_is_safe("Host", url.host), "a host that breaks the framing", text);
  for (unsigned char c : url.target) fuzz::check(c > 0x20 && c < 0x7F, "a target byte a request line cannot hold", text);
  fuzz::check(url.target.starts_with('/'), "a target without its slash", text);
  auto again = http::parse_url(text);
  if (!again) fuzz::broken("a printed address does not parse", std::string(from) + " -> " + text);
  fuzz::check(again->to_string() == text && again->host == url.host && again->port == url.port &&
                  again->scheme == url.scheme && again->target == url.target,
              "a printed address parses to another", std::string(from) + " -> " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = http::parse_url(text)) check_address(*url, text);

  static const http::Url bases[] = {*http::parse_url("http://pos.example.test/staff/login?x=1"),
                                    *http::parse_url("https://[::1]:8443/a/b/c")};
  for (const http::Url& base : bases) {
    if (auto next = http::resolve_location(base, text)) check_address(*next, text);
  }

  // A photo path against the server address: the first line is the server, the rest the path.
  auto newline = text.find('\n');
  std::string_view server = text.substr(0, newline);
  std::string_view path = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  if (auto photo = sorvane::resolve_photo_url(server, path)) {
    std::string_view bare = sorvane::bare_photo_url(*photo);
    fuzz::check(photo->starts_with(bare) && bare.find('?') == std::string_view::npos, "a bare address that is no prefix",
                *photo);
  }
  return 0;
}
