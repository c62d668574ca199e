// Random bytes come straight from the OS; no user-space generator sits in between.
#include "uuid.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace sorvane {

// Fills the span in a loop because one call may deliver fewer bytes than asked. getrandom can
// return a short count, and on Windows each request is capped at 1u << 20 bytes so its length fits
// a ULONG. The span is narrowed by what was written until nothing is left.
void secure_random_bytes(std::span<uint8_t> out) {
#if defined(_WIN32)
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size(), 1u << 20));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::fputs("sorvane: the system random source failed\n", stderr);
      std::abort();
    }
    out = out.subspan(chunk);
  }
#else
  while (!out.empty()) {
    const ssize_t got = getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      // A signal arrived during the call, so the request is simply made again for the same
      // remaining bytes.
      if (errno == EINTR) continue;
      std::fputs("sorvane: the system random source failed\n", stderr);
      std::abort();
    }
    out = out.subspan(static_cast<size_t>(got));
  }
#endif
}

std::string new_uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  secure_random_bytes(bytes);
  // These two lines overwrite 6 of the 128 random bits, leaving 122 random. Byte 6's high nibble
  // becomes 4, and byte 8's top two bits become 10.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving 8-4-4-4-12 hex digits. That is 32 digits plus
    // 4 hyphens, matching the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(hex[bytes[i] >> 4]);
    text.push_back(hex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace sorvane
