// Credential storage against the real Credential Manager (Wine keeps it in the test prefix): exact
// round trips of binary secrets, the size limit the layer enforces itself, missing entries, and
// one entry per exact address. Every target is unique to the run and removed at the end.
#include <gtest/gtest.h>

#include <numeric>

#include "services_test_support.h"
#include "vexa-pre-windows/credentials.h"

namespace vexa::windows {
namespace {

using testing::unique_name;

// An address unique to this run whose entry is deleted when the test ends.
struct TestAddress {
  std::string url = "https://" + unique_name("credentials") + ".invalid/till";
  ~TestAddress() { (void)delete_credentials_task(url); }
};

std::vector<uint8_t> secret_of(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);  // every byte value, zeros included
  return bytes;
}

TEST(Credentials, SecretsRoundTripExactlyUpToTheLimit) {
  struct Case {
    const char* name;
    std::string username;
    std::vector<uint8_t> secret;
  };
  const Case cases[] = {
      {"limit with zero bytes", "staff@example.com", secret_of(max_credential_secret_bytes)},
      {"one byte", "ä-user ✓", {0x00}},
      {"empty secret", "nobody", {}},
      {"text-like secret", "", {'p', 'w', 0, 'x', 0xFF}},
  };
  for (const Case& c : cases) {
    TestAddress address;
    auto written = write_credentials_task(address.url, c.username, SecretBytes(c.secret));
    ASSERT_TRUE(written) << c.name << ": " << written.error().to_string();
    auto read = read_credentials_task(address.url);
    ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
    ASSERT_TRUE(read->has_value()) << c.name;
    EXPECT_EQ((*read)->username, c.username) << c.name;
    EXPECT_EQ((*read)->secret.bytes(), c.secret) << c.name;
  }
}

TEST(Credentials, OversizedSecretIsRefusedBeforeTheStoreIsTouched) {
  TestAddress address;
  auto written = write_credentials_task(address.url, "staff", SecretBytes(secret_of(max_credential_secret_bytes + 1)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(),
            "credential for " + address.url +
                " is 2561 bytes, which exceeds the Windows Credential Manager limit of 2560 bytes");
  auto read = read_credentials_task(address.url);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(check_credential_secret_size(address.url, max_credential_secret_bytes));
}

TEST(Credentials, MissingEntriesReadAsNoneAndFailToDelete) {
  TestAddress address;
  auto read = read_credentials_task(address.url);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_FALSE(read->has_value());
  auto deleted = delete_credentials_task(address.url);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().os_code(), std::optional<uint32_t>(ERROR_NOT_FOUND));
}

TEST(Credentials, OneEntryPerExactAddress) {
  TestAddress address;
  TestAddress with_slash{address.url + "/"};
  ASSERT_TRUE(write_credentials_task(address.url, "first", SecretBytes({1, 2, 3})));
  ASSERT_TRUE(write_credentials_task(address.url, "second", SecretBytes({4})));
  ASSERT_TRUE(write_credentials_task(with_slash.url, "other", SecretBytes({9})));

  auto read = read_credentials_task(address.url);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->username, "second");
  EXPECT_EQ((*read)->secret.bytes(), std::vector<uint8_t>{4});
  auto other = read_credentials_task(with_slash.url);
  ASSERT_TRUE(other && other->has_value());
  EXPECT_EQ((*other)->username, "other");

  ASSERT_TRUE(delete_credentials_task(address.url));
  auto gone = read_credentials_task(address.url);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(read_credentials_task(with_slash.url)->has_value());
}

// What the system's record held of the secret when the record went back to the system.
std::vector<uint8_t> blob_at_free;
void WINAPI record_free(PVOID record) {
  auto* credential = static_cast<PCREDENTIALW>(record);
  blob_at_free.assign(credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
}

TEST(Credentials, ASecretReadBackIsWipedFromEveryBuffer) {
  // The system's record: wiped before it is freed.
  std::vector<uint8_t> blob = secret_of(64);
  CREDENTIALW record{};
  record.CredentialBlob = blob.data();
  record.CredentialBlobSize = static_cast<DWORD>(blob.size());
  blob_at_free.clear();
  release_credential_record(&record, record_free);
  EXPECT_EQ(blob_at_free, std::vector<uint8_t>(64, 0));
  release_credential_record(nullptr, record_free);  // nothing handed back: nothing to free

  // The returned bytes: the same memory is zeros once the secret is let go.
  TestAddress address;
  ASSERT_TRUE(write_credentials_task(address.url, "staff", SecretBytes(secret_of(300))));
  auto read = read_credentials_task(address.url);
  ASSERT_TRUE(read && read->has_value());
  SecretBytes secret = std::move((*read)->secret);
  const uint8_t* held = secret.bytes().data();
  size_t size = secret.bytes().size();
  ASSERT_EQ(size, 300u);
  secret.wipe();
  EXPECT_TRUE(std::all_of(held, held + size, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(secret.bytes().empty());
}

TEST(Credentials, TargetIsThePrefixAndTheAddressUnchanged) {
  EXPECT_EQ(credential_target("https://pos.example/"), L"vaq:url=https://pos.example/");
  EXPECT_EQ(credential_target("HTTPS://Pos.Example"), L"vaq:url=HTTPS://Pos.Example");
  EXPECT_EQ(credential_target(""), L"vaq:url=");
}

}  // namespace
}  // namespace vexa::windows
