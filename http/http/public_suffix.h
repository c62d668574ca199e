// Names under which anybody may register a domain ("com", "co.uk", "github.io"), from the public
// suffix list embedded at build time. A cookie may not claim such a name as its Domain, or one
// host could set cookies for every server under it.
#pragma once

#include <string_view>

namespace http {

// True when `domain` (lower case, no leading or trailing dot) is itself a public suffix. A single
// label counts as one, as does any name the list's wildcards cover, unless an exception frees it.
bool is_public_suffix(std::string_view domain);

}  // namespace http
