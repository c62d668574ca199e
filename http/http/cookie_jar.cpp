// Set-Cookie parsing, storage order and the choice of cookies for a request.
#include "http/cookie_jar.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "http/public_suffix.h"

namespace http {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool is_ip_literal(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.';
  });
}

// The directory of the request path: everything up to, not including, its last "/".
std::string default_path(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return "/";
  auto last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts February, and its leap day, at the end of the year, so January
  // and February count in the year before. Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy
  // 306 and doe 135080, and 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years, so a year before 0 falls in the era below rather than in era
  // 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are counted from March (March is 0, February is 11), and (153·index + 2) / 5 gives the
  // days before that month's start in the March-based year.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds from 1970 to the farthest cookie date kept (about 253 years), well inside the clock.
constexpr std::int64_t farthest_cookie_date = 8'000'000'000;

// The cookie date delimiters are tab, space through '/', ';' through '@', '[' through '`', and '{'
// through '~'. Digits, letters and ':' are not delimiters, so "08:49:37" stays one token.
bool delimiter(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) ||
         (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

}  // namespace

// Each token is given to the first field, still unset, that it fits, tried in the order time, day,
// month, year. A field once set is never overwritten, so a later token of the same kind is
// ignored.
std::optional<TimePoint> parse_cookie_date(std::string_view text) {
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !delimiter(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    // After delimiters are skipped, a token is empty only at the end of the text, so this continue
    // leaves the loop.
    if (token.empty()) continue;

    // Reads at most `max` leading digits and succeeds only if at least `min` were read. `used`
    // reports how many were read, so the caller can check what follows: "2024" with max 2 gives 20
    // with used 2.
    auto digits = [](std::string_view s, std::size_t min, std::size_t max, std::size_t& used) {
      used = 0;
      int value = 0;
      while (used < s.size() && used < max && s[used] >= '0' && s[used] <= '9') {
        value = value * 10 + (s[used] - '0');
        ++used;
      }
      return used >= min ? std::optional<int>(value) : std::nullopt;
    };

    std::size_t used = 0;
    if (!hour) {
      // hh:mm:ss
      auto h = digits(token, 1, 2, used);
      // A time must be h:m:s with one or two digits each, and anything may follow the seconds. A
      // token that fails here may still be taken as a day.
      if (h && used < token.size() && token[used] == ':') {
        std::string_view rest = token.substr(used + 1);
        auto m = digits(rest, 1, 2, used);
        if (m && used < rest.size() && rest[used] == ':') {
          rest = rest.substr(used + 1);
          auto s = digits(rest, 1, 2, used);
          if (s) {
            hour = h, minute = m, second = s;
            continue;
          }
        }
      }
    }
    // True when the digits read end the token or are followed by a non-digit. This keeps "2024"
    // from being read as day 20; that token then becomes the year.
    auto ends_number = [&](std::size_t n) { return n == token.size() || token[n] < '0' || token[n] > '9'; };
    if (!day) {
      auto d = digits(token, 1, 2, used);
      if (d && ends_number(used)) {
        day = d;
        continue;
      }
    }
    // Only the first three letters count, so "January" and "Jan" both give 1. A token with no
    // match leaves the month unset and is tried as a year.
    if (!month && token.size() >= 3) {
      static constexpr std::string_view names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
      std::string prefix = lower(token.substr(0, 3));
      for (int m = 0; m < 12; ++m) {
        if (prefix == names[m]) month = m + 1;
      }
      if (month) continue;
    }
    if (!year) {
      // A year needs two to four digits, so a one-digit token left over fits no field and is
      // dropped.
      auto y = digits(token, 2, 4, used);
      if (y && ends_number(used)) {
        year = y;
        continue;
      }
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years are read as 70–99 → 1900s and 0–69 → 2000s, so "94" gives 1994 and "25" gives
  // 2025. A three-digit year such as "100" stays below 1601 and is refused.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  // The month needs no check, since only the name table sets it.
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::int64_t days = days_from_civil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  // The clock counts nanoseconds in 64 bits (years 1677 to 2262): dates beyond are clamped at both
  // ends, so a date long past stays in the past and deletes its cookie.
  seconds = std::clamp<std::int64_t>(seconds, -farthest_cookie_date, farthest_cookie_date);
  return TimePoint{} + std::chrono::seconds(seconds);
}

// Matches only at a label boundary: "shop.example.com" matches "example.com" because the byte
// before the suffix is a dot, while "badexample.com" does not.
bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (is_ip_literal(host)) return false;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// "/shop/cart" matches the cookie path "/shop", but "/shopping" does not, because the byte after
// the prefix is not '/'. A cookie path ending in '/' matches every request path that starts with
// it.
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The index is in range: equal paths returned above, so a request path that starts with the
  // cookie path is longer than it.
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

CookieJar::CookieJar(WallClock now) : now_(std::move(now)) {}

// An injected clock, when one is given, replaces the system clock for every expiry decision of the
// jar.
TimePoint CookieJar::now() const { return now_ ? now_() : std::chrono::system_clock::now(); }

bool CookieJar::expired_at(const Cookie& cookie, TimePoint now) const {
  // A session cookie (no expiry) never counts as expired, and one whose expiry equals now already
  // does.
  return cookie.expires && *cookie.expires <= now;
}

bool CookieJar::expired(const Cookie& cookie) const { return expired_at(cookie, now()); }

void CookieJar::store(const Url& from, std::string_view set_cookie) {
  // The name=value pair is everything before the first ';'. Only its first '=' splits it, so a
  // value may itself contain '='.
  auto semicolon = set_cookie.find(';');
  std::string_view pair = set_cookie.substr(0, semicolon);
  auto equals = pair.find('=');
  // A pair without '=' is ignored. "=v" gives an empty name and is refused by the next check.
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = trim(pair.substr(0, equals));
  cookie.value = trim(pair.substr(equals + 1));
  if (cookie.name.empty() || has_control(cookie.name) || has_control(cookie.value)) return;
  if (cookie.name.size() + cookie.value.size() > max_cookie_size) return;

  // Read once, so Max-Age and the expiry check under the lock use the same instant.
  const TimePoint now = this->now();
  std::optional<std::string> domain_attr;
  std::optional<std::string> path_attr;
  std::optional<TimePoint> max_age_expiry;
  std::optional<TimePoint> expires_expiry;

  std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view{} : set_cookie.substr(semicolon + 1);
  // Attributes are split on ';' and their keys compared without case. Unknown keys are skipped,
  // and a later repeat of a key overrides an earlier one.
  while (!attributes.empty()) {
    auto next = attributes.find(';');
    std::string_view attribute = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next + 1);
    auto eq = attribute.find('=');
    std::string_view key = trim(attribute.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : trim(attribute.substr(eq + 1));
    if (iequals(key, "domain")) {
      // ".example.com" and "example.com" are stored alike. A Domain that is empty after the dot
      // sets nothing.
      if (value.starts_with('.')) value.remove_prefix(1);
      if (!value.empty()) domain_attr = lower(value);
    } else if (iequals(key, "path")) {
      // A Path that does not start with '/', including an empty one, falls back to the directory
      // of the sending address.
      path_attr = value.starts_with('/') ? std::string(value) : default_path(from.path());
    } else if (iequals(key, "max-age")) {
      // Only an optional '-' followed by digits is accepted, so "+5" and "1.5" leave the attribute
      // unused.
      bool negative = value.starts_with('-');
      std::string_view digits = negative ? value.substr(1) : value;
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      std::int64_t seconds = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      // A count too long for 64 bits becomes a large value, and the clamp below then brings it
      // down to 4e9 seconds like any other far future.
      if (ec == std::errc::result_out_of_range) seconds = INT64_MAX / 2;
      // Far futures are clamped so the time point cannot overflow.
      seconds = std::min<std::int64_t>(seconds, std::int64_t{4'000'000'000});
      // Zero or a negative count gives the earliest time point, which is always at or before now,
      // so the expiry check below deletes the cookie.
      max_age_expiry = (negative || seconds == 0) ? TimePoint::min() : now + std::chrono::seconds(seconds);
    } else if (iequals(key, "expires")) {
      // An Expires that does not parse is skipped, leaving any earlier parsed Expires in place.
      if (auto date = parse_cookie_date(value)) expires_expiry = date;
    } else if (iequals(key, "secure")) {
      cookie.secure = true;
    } else if (iequals(key, "httponly")) {
      cookie.http_only = true;
    }
  }

  // A public suffix names no one server: only the host that is that very name may use it, and
  // then the cookie is its alone.
  if (domain_attr && is_public_suffix(*domain_attr)) {
    if (*domain_attr != from.host) return;
    domain_attr.reset();
  }
  // A Domain must cover the sending host: from "a.example.com", Domain=example.com is kept for
  // that whole domain, while Domain=other.com drops the cookie.
  if (domain_attr) {
    if (!domain_matches(from.host, *domain_attr)) return;
    cookie.domain = *domain_attr;
    cookie.host_only = false;
  } else {
    cookie.domain = from.host;
    cookie.host_only = true;
  }
  cookie.path = path_attr ? *path_attr : default_path(from.path());
  // Max-Age wins over Expires whatever their order in the header.
  cookie.expires = max_age_expiry ? max_age_expiry : expires_expiry;

  // Parsing runs without the lock; only the change to the jar is guarded.
  std::lock_guard lock(mutex_);
  // An already expired cookie is never stored. Instead it removes the stored cookie with the same
  // domain, path and name, which is how a server deletes one.
  if (expired_at(cookie, now)) {
    remove_locked(cookie);
    return;
  }
  put_locked(std::move(cookie));
}

// Cookies are keyed by domain, path and name. A cookie found under that key is replaced in place
// and keeps its age and position; a new one is appended and given the next age.
void CookieJar::put_locked(Cookie cookie) {
  auto found = by_domain_.find(cookie.domain);
  if (found == by_domain_.end()) {
    domains_.push_back({cookie.domain, next_age_, 0, {}});
    // Iterators into a std::list stay valid while other nodes are added or erased, so by_domain_
    // and by_age_ can hold them.
    found = by_domain_.emplace(cookie.domain, std::prev(domains_.end())).first;
  }
  const DomainList::iterator domain = found->second;
  auto path = std::find_if(domain->paths.begin(), domain->paths.end(),
                           [&](const PathBucket& b) { return b.path == cookie.path; });
  if (path == domain->paths.end()) {
    domain->paths.push_back({cookie.path, {}});
    path = std::prev(domain->paths.end());
  }
  auto existing = std::find_if(path->cookies.begin(), path->cookies.end(),
                               [&](const Stored& s) { return s.cookie.name == cookie.name; });
  if (existing != path->cookies.end()) {
    existing->cookie = std::move(cookie);
    return;
  }
  // Ages grow by one for each new cookie and are never reused, so the first entry of by_age_ is
  // always the jar's oldest cookie. A new domain's age equals that of its first cookie.
  const std::uint64_t age = next_age_++;
  path->cookies.push_back({std::move(cookie), age});
  by_age_.emplace(age, domain);
  ++domain->count;
  // The domain's own limit is applied first, then the jar-wide one. The domain that by_age_ points
  // to holds the jar's oldest cookie, so evicting that domain's oldest removes it.
  if (domain->count > max_cookies_per_domain) evict_oldest_of_locked(domain);
  while (by_age_.size() > max_cookies) evict_oldest_of_locked(by_age_.begin()->second);
}

// Scans every path of the domain for the lowest age. The UINT64_MAX start value means an empty
// domain erases nothing.
void CookieJar::evict_oldest_of_locked(DomainList::iterator domain) {
  std::size_t oldest_path = 0;
  std::size_t oldest_index = 0;
  std::uint64_t oldest_age = UINT64_MAX;
  for (std::size_t p = 0; p < domain->paths.size(); ++p) {
    const auto& cookies = domain->paths[p].cookies;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
      if (cookies[i].age < oldest_age) {
        oldest_age = cookies[i].age;
        oldest_path = p;
        oldest_index = i;
      }
    }
  }
  if (oldest_age != UINT64_MAX) erase_locked(domain, oldest_path, oldest_index);
}

// Keeps the three views in step: the age index, the path bucket and the domain count. It then
// drops an emptied path bucket and, if no path is left, the domain from both the map and the list.
void CookieJar::erase_locked(DomainList::iterator domain, std::size_t path, std::size_t index) {
  auto& cookies = domain->paths[path].cookies;
  by_age_.erase(cookies[index].age);
  cookies.erase(cookies.begin() + static_cast<std::ptrdiff_t>(index));
  --domain->count;
  // Empty buckets go, so a flood of names that come and go leaves nothing behind.
  if (cookies.empty()) domain->paths.erase(domain->paths.begin() + static_cast<std::ptrdiff_t>(path));
  if (domain->paths.empty()) {
    // The map entry goes first, while domain->domain still names a live bucket that the list erase
    // would destroy.
    by_domain_.erase(domain->domain);
    domains_.erase(domain);
  }
}

// Looks for the exact domain, path and name; when there is no match, nothing changes.
void CookieJar::remove_locked(const Cookie& cookie) {
  auto domain = by_domain_.find(cookie.domain);
  if (domain == by_domain_.end()) return;
  auto& paths = domain->second->paths;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    if (paths[p].path != cookie.path) continue;
    for (std::size_t i = 0; i < paths[p].cookies.size(); ++i) {
      if (paths[p].cookies[i].cookie.name == cookie.name) {
        erase_locked(domain->second, p, i);
        return;
      }
    }
  }
}

std::vector<CookieJar::Match> CookieJar::matching_locked(const Url& to, TimePoint now) const {
  std::vector<Match> out;
  std::string_view request_path = to.path();
  // Only the host and the names it lies under can hold its cookies: one look-up each, then the
  // jar's order among them.
  std::vector<const DomainBucket*> candidates;
  // Walks the host and then each parent by cutting up to the first dot: "a.b.example.com",
  // "b.example.com", "example.com", "com". Each name is looked up exactly once.
  for (std::string_view name = to.host;;) {
    if (auto found = by_domain_.find(std::string(name)); found != by_domain_.end()) {
      candidates.push_back(&*found->second);
    }
    auto dot = name.find('.');
    // For an IP address only the exact host is looked up.
    if (is_ip_literal(to.host) || dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  // Candidates are sorted by the domain's first-store age, which gives the jar's own order across
  // domains.
  std::sort(candidates.begin(), candidates.end(),
            [](const DomainBucket* a, const DomainBucket* b) { return a->age < b->age; });
  for (const DomainBucket* domain : candidates) {
    for (const auto& path : domain->paths) {
      for (const auto& stored : path.cookies) {
        const Cookie& cookie = stored.cookie;
        if (expired_at(cookie, now)) continue;
        // A host-only cookie needs the exact host, while a Domain cookie also matches hosts under
        // it; one domain bucket can hold both kinds.
        if (cookie.host_only ? to.host != cookie.domain : !domain_matches(to.host, cookie.domain)) continue;
        if (!path_matches(request_path, cookie.path)) continue;
        if (cookie.secure && !to.secure()) continue;
        // order records the cookie's place in the jar's order, so header_for can restore that
        // order after sorting by priority.
        out.push_back({&stored, out.size()});
      }
    }
  }
  return out;
}

std::vector<Cookie> CookieJar::cookies_for(const Url& to) const {
  const TimePoint now = this->now();
  std::lock_guard lock(mutex_);
  std::vector<Cookie> out;
  // Cookies are copied out under the lock, so the caller's vector does not change when the jar
  // changes later.
  for (const Match& match : matching_locked(to, now)) out.push_back(match.stored->cookie);
  return out;
}

std::string CookieJar::header_for(const Url& to) const {
  const TimePoint now = this->now();
  std::lock_guard lock(mutex_);
  std::vector<Match> matches = matching_locked(to, now);
  // Sibling hosts can each set cookies on a shared parent domain: one request would carry them all.
  // The cookies closest to this address go first (the most specific domain, then the longest
  // path, then the newest), until the header is full; the jar's order stays on the wire.
  std::vector<Match> by_claim = matches;
  // stable_sort keeps the jar's order among cookies the comparator cannot tell apart.
  std::stable_sort(by_claim.begin(), by_claim.end(), [](const Match& a, const Match& b) {
    const Cookie& x = a.stored->cookie;
    const Cookie& y = b.stored->cookie;
    if (x.host_only != y.host_only) return x.host_only;
    if (x.domain.size() != y.domain.size()) return x.domain.size() > y.domain.size();
    if (x.path.size() != y.path.size()) return x.path.size() > y.path.size();
    return a.stored->age > b.stored->age;
  });
  std::vector<bool> kept(matches.size(), false);
  std::size_t size = 0;
  for (const Match& match : by_claim) {
    const Cookie& cookie = match.stored->cookie;
    // Each cookie costs name, '=', value, plus 2 for "; " unless it is the first kept. For "a=1"
    // then "b=22" that is 3 + 6 = 9, the same total the header has in any order.
    std::size_t pair = cookie.name.size() + 1 + cookie.value.size() + (size == 0 ? 0 : 2);
    // continue rather than break, so a smaller cookie of lower priority can still use the room
    // left.
    if (size + pair > max_cookie_header_bytes) continue;
    size += pair;
    kept[match.order] = true;
  }
  std::string header;
  // The header is rebuilt in the jar's order, skipping cookies that did not fit.
  for (const Match& match : matches) {
    if (!kept[match.order]) continue;
    const Cookie& cookie = match.stored->cookie;
    if (!header.empty()) header += "; ";
    header += cookie.name;
    header += '=';
    header += cookie.value;
  }
  return header;
}

void CookieJar::visit(const std::function<bool(const Cookie&)>& visitor) const {
  // The visitor runs under the jar's non-recursive lock, so calling back into the jar from it
  // would block forever.
  std::lock_guard lock(mutex_);
  for (const auto& domain : domains_) {
    for (const auto& path : domain.paths) {
      for (const auto& stored : path.cookies) {
        if (!visitor(stored.cookie)) return;
      }
    }
  }
}

// next_age_ is not reset, so ages keep rising across a clear.
void CookieJar::clear() {
  std::lock_guard lock(mutex_);
  domains_.clear();
  by_domain_.clear();
  by_age_.clear();
}

}  // namespace http
