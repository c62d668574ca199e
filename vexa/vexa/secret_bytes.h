// Secret bytes (a stored password or token) that are overwritten with zeros when they go away, so
// the secret does not linger in memory the allocator hands out again. Move-only: a copy would be
// one more place to wipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa {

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
  // Zeros over every byte, then empty.
  void wipe() noexcept;

 private:
  std::vector<uint8_t> bytes_;
};

// Zeros over `size` bytes at `data`, in a way the compiler may not leave out.
void wipe_bytes(void* data, size_t size) noexcept;

}  // namespace vexa
