// Credential storage: one user name and secret per server address in the current user's Windows
// Credential Manager, as a generic credential named "vaq:url=" followed by the address. The calls
// block; the platform runs them as background jobs. A secret is never logged; the job's copy is
// wiped once the store has it, and a secret read back is wiped from the system's record before it
// is freed and from the returned bytes when they go.
#pragma once

#include <windows.h>
#include <wincred.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/error.h"
#include "vexa/platform.h"
#include "vexa/secret_bytes.h"

namespace vexa::windows {

inline constexpr std::string_view credential_target_prefix = "vaq:url=";
// The Credential Manager's limit for a secret; Wine does not enforce it, so the layer does.
inline constexpr size_t max_credential_secret_bytes = 2560;

// Wipes the secret a record of the Credential Manager holds, then frees the record with `free`
// (CredFree; tests hand their own to see what the system's buffer held when it went back).
using CredentialFree = void(WINAPI*)(PVOID);
void release_credential_record(PCREDENTIALW record, CredentialFree free = CredFree) noexcept;

// The entry's target name for an address, unchanged ("vaq:url=https://a/" and "…/a" differ).
std::wstring credential_target(std::string_view url);

// The size check made before any job starts; the error names the address and both sizes.
Result<void> check_credential_secret_size(std::string_view url, size_t secret_bytes);

// Creates or replaces the entry; the secret is wiped afterwards whatever the outcome.
Result<void> write_credentials_task(std::string_view url, std::string_view username, SecretBytes secret);
// None when the address has no entry.
Result<std::optional<Credentials>> read_credentials_task(std::string_view url);
// A missing entry is an error.
Result<void> delete_credentials_task(std::string_view url);

}  // namespace vexa::windows
