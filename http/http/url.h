// Absolute http/https addresses as the agent sends them: parsed once, checked for bytes that must
// never reach the wire, and resolved against a redirect's Location the way a browser would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, always beginning with "/"

  bool secure() const { return scheme == "https"; }
  bool default_port() const { return port == (secure() ? 443 : 80); }
  // scheme://host[:port] — two addresses share an origin when these texts are equal.
  std::string origin() const;
  std::string to_string() const { return origin() + target; }
  std::string_view path() const;  // the target up to its "?"
};

// Parses an absolute address. Refuses other schemes, user info, control bytes and bad ports;
// blanks and non-ASCII bytes in the target are percent-encoded; a fragment is dropped.
std::optional<Url> parse_url(std::string_view text);

// Resolves a Location value (absolute, scheme-relative, absolute path, query or relative path)
// against the address that answered with it.
std::optional<Url> resolve_location(const Url& base, std::string_view location);

}  // namespace http
