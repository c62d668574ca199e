// Address parsing and reference resolution for the agent.
#include "http/url.h"

#include <charconv>
#include <vector>

namespace http {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Changes only ASCII A to Z, so bytes of 0x80 and above pass through unchanged and no locale is
// consulted.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Applied after lowering, so upper-case hosts pass; any byte outside ASCII fails, which refuses
// non-ASCII host names.
bool valid_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Percent-encodes what may not travel raw in a request line; leaves existing escapes alone.
std::string encode_target(std::string_view raw) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  // Iterating as unsigned char keeps c >= 0x80 meaningful and c >> 4 within 0 to 15. A space
  // becomes "%20" and byte 0xC3 becomes "%C3"; '%' itself passes through.
  for (unsigned char c : raw) {
    if (c == ' ' || c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  // Segments are views into input. For example, "/a/b/../c/." keeps a and b, drops b at "..",
  // keeps c, and the final "." asks for a slash, giving "/a/c/". A ".." at the root has nothing to
  // pop, so "/../x" gives "/x".
  std::vector<std::string_view> segments;
  bool absolute = !input.empty() && input.front() == '/';
  std::string_view rest = absolute ? input.substr(1) : input;
  bool trailing_slash = false;
  while (true) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else {
      segments.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    out += '/';
    out += segments[i];
  }
  // Every result starts with '/', even for relative input, and empty input gives "/".
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

// A letter, then letters, digits, '+', '-' or '.', up to a colon. "HTTP:x" counts as a scheme;
// "a/b:c" and "1x:" do not, and text with no colon never does.
bool has_scheme(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    return false;
  }
  for (char c : text) {
    if (c == ':') return true;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return false;
}

}  // namespace

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (!default_port()) out += ":" + std::to_string(port);
  return out;
}

// The target holds no fragment, so cutting at the first '?' leaves the path alone.
std::string_view Url::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::optional<Url> parse_url(std::string_view text) {
  for (unsigned char c : text) {
    if (is_control(c)) return std::nullopt;
  }
  // Control characters anywhere refuse the whole text. Then "://" must follow the scheme, which is
  // lowered and limited to http and https.
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Url url;
  for (char c : text.substr(0, colon)) url.scheme += lower(c);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  text.remove_prefix(colon + 3);
  // The fragment is dropped before the authority is split, so a '#' never ends up in host or
  // target.
  text = text.substr(0, text.find('#'));

  auto authority_end = text.find_first_of("/?");
  std::string_view authority = text.substr(0, authority_end);
  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view{} : text.substr(authority_end);
  // Any '@' refuses the address, so user information never reaches the host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port_text;
  // The brackets stay in the host: "[::1]:8080" gives host "[::1]" and port 8080. Anything after
  // ']' other than ":port" refuses the address.
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2)) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                c == ':' || c == '.';
      if (!ok) return std::nullopt;
    }
    for (char c : host) url.host += lower(c);
  } else {
    // The last colon splits off the port, so "a:b:80" leaves host "a:b", which fails the character
    // check.
    auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      char l = lower(c);
      if (!valid_host_char(l)) return std::nullopt;
      url.host += l;
    }
  }

  url.port = url.secure() ? 443 : 80;
  // The port must be all digits from 1 to 65535. "host:0" and "host:+1" are refused, while "host:"
  // keeps the scheme's port set just above.
  if (port_text.data() != nullptr && !port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(value);
  } else if (port_text.data() != nullptr && authority.back() == ':') {
    // "host:" with an empty port keeps the scheme's port.
  }

  if (target.empty()) {
    url.target = "/";
  } else if (target.front() == '?') {
    url.target = "/" + encode_target(target);
  } else {
    url.target = encode_target(target);
  }
  return url;
}

std::optional<Url> resolve_location(const Url& base, std::string_view location) {
  for (unsigned char c : location) {
    if (is_control(c)) return std::nullopt;
  }
  // Surrounding blanks are not part of a header value's meaning.
  while (!location.empty() && location.front() == ' ') location.remove_prefix(1);
  while (!location.empty() && location.back() == ' ') location.remove_suffix(1);
  location = location.substr(0, location.find('#'));

  if (has_scheme(location)) return parse_url(location);
  // A network-path reference such as "//h/p" takes the base's scheme.
  if (location.starts_with("//")) return parse_url(base.scheme + ":" + std::string(location));

  std::string_view base_path = base.path();
  std::string target;
  // An empty location repeats the base target, query included.
  if (location.empty()) {
    target = base.target;
  } else if (location.front() == '/') {
    auto q = location.find('?');
    target = remove_dot_segments(location.substr(0, q));
    if (q != std::string_view::npos) target += location.substr(q);
  } else if (location.front() == '?') {
    target = std::string(base_path) + std::string(location);
  } else {
    auto q = location.find('?');
    std::string merged(base_path.substr(0, base_path.rfind('/') + 1));
    merged += location.substr(0, q);
    target = remove_dot_segments(merged);
    if (q != std::string_view::npos) target += location.substr(q);
  }
  // The result is parsed again, so the host checks and target encoding apply to it as well.
  return parse_url(base.origin() + target);
}

}  // namespace http
