// Credential storage: one user name and secret per server address in the current user's Windows
// Credential Manager, as a generic credential named "vaq:url=" followed by the address. The calls
// block; the platform runs them as background jobs. A secret is never logged, and the job's copy
// of it is wiped once the store has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/error.h"
#include "vexa/platform.h"

namespace vexa::windows {

inline constexpr std::string_view credential_target_prefix = "vaq:url=";
// The Credential Manager's limit for a secret; Wine does not enforce it, so the layer does.
inline constexpr size_t max_credential_secret_bytes = 2560;

// Secret bytes that are overwritten with zeros when they go away.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void wipe() noexcept;

 private:
  std::vector<uint8_t> bytes_;
};

// The entry's target name for an address, unchanged ("vaq:url=https://a/" and "…/a" differ).
std::wstring credential_target(std::string_view url);

// The size check made before any job starts; the error names the address and both sizes.
Result<void> check_credential_secret_size(std::string_view url, size_t secret_bytes);

// Creates or replaces the entry; the secret is wiped afterwards whatever the outcome.
Result<void> write_credential(std::string_view url, std::string_view username, SecretBytes secret);
// None when the address has no entry.
Result<std::optional<Credentials>> read_credential(std::string_view url);
// A missing entry is an error.
Result<void> delete_credential(std::string_view url);

}  // namespace vexa::windows
