// Wiping secret bytes.
#include "vexa/secret_bytes.h"

namespace vexa {

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    wipe();
    bytes_ = std::move(o.bytes_);
    o.bytes_.clear();
  }
  return *this;
}

void SecretBytes::wipe() noexcept {
  wipe_bytes(bytes_.data(), bytes_.size());
  bytes_.clear();
}

void wipe_bytes(void* data, size_t size) noexcept {
  // Volatile stores: the memory is about to be freed, and plain stores to it could be dropped.
  volatile uint8_t* p = static_cast<uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace vexa
