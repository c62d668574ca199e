// The agent's cookie store: what answers set with Set-Cookie and what later requests send back.
// Host-only and Domain cookies, path matching, Secure only over https, Max-Age before Expires.
// Cookies are kept domain by domain, path by path, each in the order first stored; a replaced
// cookie keeps its place. Every operation takes the jar's own lock, so copies of an agent on
// several threads share one jar safely. The jar is bounded: a server that sets cookie after
// cookie pushes out its own oldest ones, never grows the requests of other servers without end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/url.h"

namespace http {

inline constexpr std::size_t max_cookies_per_domain = 50;  // the domain's oldest goes first
inline constexpr std::size_t max_cookies = 3000;           // the jar's oldest goes first
inline constexpr std::size_t max_cookie_size = 4096;       // name and value together, in bytes
// The Cookie header of one request: the cookies closest to the address first, the oldest of the
// rest left out once it is full.
inline constexpr std::size_t max_cookie_header_bytes = 8 * 1024;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct Cookie {
  std::string name;
  std::string value;  // raw, as the server wrote it
  std::string domain;
  std::string path;
  bool host_only = true;
  bool secure = false;
  bool http_only = false;
  std::optional<std::chrono::system_clock::time_point> expires;  // none: a session cookie
};

class CookieJar {
 public:
  explicit CookieJar(WallClock now = {});

  // Stores (or replaces, or deletes) the cookie of one Set-Cookie value received from `from`.
  // Values that do not parse, are too large, or name a Domain the address does not belong to or
  // that is a public suffix (other than the address's own host) are ignored.
  void store(const Url& from, std::string_view set_cookie);

  // The unexpired cookies a request to `to` carries, in the jar's order.
  std::vector<Cookie> cookies_for(const Url& to) const;
  // The Cookie header value for `to`, at most max_cookie_header_bytes; empty when no cookie applies.
  std::string header_for(const Url& to) const;

  // Visits every stored cookie, expired ones included, in the jar's order, under the jar's lock;
  // the visitor returns false to stop.
  void visit(const std::function<bool(const Cookie&)>& visitor) const;

  bool expired(const Cookie& cookie) const;
  std::chrono::system_clock::time_point now() const;
  void clear();

 private:
  struct Stored {
    Cookie cookie;
    std::uint64_t age = 0;  // when first stored; a replacement keeps it
  };
  struct PathBucket {
    std::string path;
    std::vector<Stored> cookies;
  };
  struct DomainBucket {
    std::string domain;
    std::uint64_t age = 0;  // when the domain's first cookie was stored
    std::size_t count = 0;
    std::vector<PathBucket> paths;
  };
  using DomainList = std::list<DomainBucket>;
  // A cookie a request carries, and its place in the jar's order among them.
  struct Match {
    const Stored* stored;
    std::size_t order;
  };

  std::vector<Match> matching_locked(const Url& to, std::chrono::system_clock::time_point now) const;
  void put_locked(Cookie cookie);
  void remove_locked(const Cookie& cookie);
  void erase_locked(DomainList::iterator domain, std::size_t path, std::size_t index);
  void evict_oldest_of_locked(DomainList::iterator domain);
  bool expired_at(const Cookie& cookie, std::chrono::system_clock::time_point now) const;

  WallClock now_;
  mutable std::mutex mutex_;
  DomainList domains_;  // in the order first stored
  std::unordered_map<std::string, DomainList::iterator> by_domain_;
  std::map<std::uint64_t, DomainList::iterator> by_age_;  // every stored cookie's age
  std::uint64_t next_age_ = 0;
};

// Parses a cookie date (the lenient algorithm browsers use); none when it is not a date.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text);

// True when `host` is `domain` or a name under it; an IP address only matches itself.
bool domain_matches(std::string_view host, std::string_view domain);
bool path_matches(std::string_view request_path, std::string_view cookie_path);

}  // namespace http
