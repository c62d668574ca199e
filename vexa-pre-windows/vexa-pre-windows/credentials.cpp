// Credential Manager calls for one generic credential per address.
#include "vexa-pre-windows/credentials.h"

#include "vexa-pre-windows/util.h"

namespace vexa::windows {

namespace {

// The record CredReadW hands back; its secret is wiped before it is freed.
struct CredentialRecord {
  // Stays null until CredReadW fills it; release_credential_record ignores null, so every return
  // path in read_credentials_task hands the system's buffer back exactly once.
  PCREDENTIALW record = nullptr;
  ~CredentialRecord() { release_credential_record(record); }
};

}  // namespace

void release_credential_record(PCREDENTIALW record, CredentialFree free) noexcept {
  if (!record) return;
  // Only CredentialBlobSize bytes are wiped, and before the free, so the secret does not stay in
  // memory the system has taken back.
  if (record->CredentialBlob) wipe_bytes(record->CredentialBlob, record->CredentialBlobSize);
  free(record);
}

std::wstring credential_target(std::string_view url) {
  // No normalisation: the address is appended as given, so two spellings of one server are two
  // entries.
  return to_wide(credential_target_prefix) + to_wide(url);
}

Result<void> check_credential_secret_size(std::string_view url, size_t secret_bytes) {
  // The limit is inclusive: 2560 bytes passes, 2561 fails.
  if (secret_bytes <= max_credential_secret_bytes) return {};
  return std::unexpected(Error(fmt::format(
      "credential for {} is {} bytes, which exceeds the Windows Credential Manager limit of {} bytes", url,
      secret_bytes, max_credential_secret_bytes)));
}

Result<void> write_credentials_task(std::string_view url, std::string_view username, SecretBytes secret) {
  // Checked before any wide strings or system calls, so an oversized secret never reaches
  // CredWriteW.
  if (auto checked = check_credential_secret_size(url, secret.bytes().size()); !checked) return checked;
  std::wstring target = credential_target(url);
  std::wstring user = to_wide(username);
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  // TargetName and UserName point into these locals, which must outlive the CredWriteW call below.
  credential.TargetName = target.data();
  credential.Comment = nullptr;
  GetSystemTimeAsFileTime(&credential.LastWritten);
  // The check above keeps the size at 2560 or less, so the narrowing cannot overflow.
  credential.CredentialBlobSize = static_cast<DWORD>(secret.bytes().size());
  // CREDENTIALW's field is non-const only by declaration; CredWriteW reads the bytes.
  credential.CredentialBlob = const_cast<BYTE*>(secret.bytes().data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = nullptr;
  credential.UserName = user.data();
  // The failure is held rather than returned, so the wipe below runs after both success and
  // failure.
  std::optional<Error> failure;
  if (!CredWriteW(&credential, 0)) {
    failure = last_error("Failed to write credentials to Windows Credential Manager");
  }
  secret.wipe();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

Result<std::optional<Credentials>> read_credentials_task(std::string_view url) {
  std::wstring target = credential_target(url);
  CredentialRecord found;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found.record)) {
    // Only a missing entry means "no credentials"; any other failure code becomes an error.
    if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
    return std::unexpected(last_error("Reading credentials from Windows Credential Manager"));
  }
  if (!found.record) return std::nullopt;
  Credentials credentials;
  if (found.record->UserName) {
    auto user = to_utf8_exact(found.record->UserName);
    // A name that cannot be converted exactly fails the whole read instead of returning a lossy
    // user name.
    if (!user) return std::unexpected(Error("Reading the stored user name: it holds an unpaired surrogate"));
    credentials.username = std::move(*user);
  }
  // A null or empty blob leaves the secret at its default.
  if (found.record->CredentialBlob && found.record->CredentialBlobSize > 0) {
    const BYTE* blob = found.record->CredentialBlob;
    // The bytes are copied here, before `found` goes out of scope and wipes and frees the record.
    credentials.secret = SecretBytes(std::vector<uint8_t>(blob, blob + found.record->CredentialBlobSize));
  }
  return credentials;
}

Result<void> delete_credentials_task(std::string_view url) {
  std::wstring target = credential_target(url);
  // Unlike a read, a missing entry is not special-cased, so CredDeleteW's not-found failure is
  // returned as an error.
  return check_bool(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0),
                    "Deleting credentials from Windows Credential Manager");
}

}  // namespace vexa::windows
